// The music player: one per process, playing the document's music files one
// at a time through the current mixer. The end of a file is an event (code 1,
// "complete") that the frame loop fetches with NextMusicEvent and hands to the
// scene host, which starts the next file or the same one again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "sound/mp3_data.h"

namespace vistrello::sound {

inline constexpr long kMusicComplete = 1;
// Music files are read whole; larger files do not play.
inline constexpr std::uintmax_t kMaxMusicFileBytes = std::uintmax_t{256} << 20;

// The player exists from here on (the full-screen and test modes make it;
// a preview plays no music). The mixer is looked up each time a file
// starts, so this never fails: always true.
bool CreateMusicPlayer();
// Stops the music and forgets the file; files play nothing until the player
// is created again.
void ReleaseMusicPlayer();

// Starts the file at `path` (WAV or MP3, told from its bytes) from its start,
// replacing the file that played. A file that cannot be read or decoded plays
// nothing and reports completion at once, so a list moves on to its next
// file; the reason is kept in LastMusicProblem.
void PlayMusicFile(const std::filesystem::path& path);
// The same with the file's bytes already in memory; `name` is for messages.
void PlayMusicBytes(SharedBytes bytes, const std::string& name);
// From the start again, if a file is loaded.
void RestartMusic();
// -10000 when muted, else trunc((volume x 100 - 10000) x 0.4).
void SetMusicVolume(std::uint32_t volume, bool mute);
int MusicVolumeFor(std::uint32_t volume, bool mute);

// The next event of the music (kMusicComplete), or -1 when there is none.
long NextMusicEvent();
// Why the last file did not play (empty when it did).
const std::string& LastMusicProblem();

}  // namespace vistrello::sound
