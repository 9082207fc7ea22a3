/*
 * Builds one line of text per sound in a document by loading its data into a clip and describing
 * that clip, or giving the reason it is silent. DescribeSounds goes through the sound layers of
 * each slide first and the music files after them. WAV layers get their bytes through LinkedBytes,
 * MP3 layers load themselves, and music files carry their own content. Nothing is played.
 */
#include "sound/sound_report.h"

#include <cstdio>

#include "scene/slide.h"
#include "scene/slide_show.h"
#include "sound/mp3_layer.h"
#include "sound/wav_layer.h"

namespace vistrello {
namespace {

// The remainder is padded to two digits: 1205 gives "12.05 s". The largest value, "42949672.95 s",
// fits the buffer.
std::string Seconds(std::uint32_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%u.%02u s", hundredths / 100, hundredths % 100);
  return text;
}

// The bytes a WAV link names: the document's generic table first, then the
// resource library for a library link.
std::vector<std::uint8_t> LinkedBytes(const SceneDocument& document, const DS_FileLink3& link) {
  // Only the first record under the key counts. If its data is empty, the result is empty too and
  // the library is not tried.
  const auto it = document.resources.genericTable.find(link.key());
  if (it != document.resources.genericTable.end() && !it->second.empty())
    return it->second.front().data;
  if (!link.name.empty() && LinkExtension(link.name) == u".dll") {
    ResourceRecord record(link.ResourceNumber(), link.name);
    if (record.LoadFromLibrary()) return record.data;
  }
  // An empty result is how the caller learns that there is no data.
  return {};
}

}  // namespace

std::string DescribeSoundClip(const sound::SoundClip& clip, bool layer) {
  std::string text = clip.kind == sound::SoundClip::Kind::Wav ? "WAV, " : "MP3, ";
  text += std::to_string(clip.rate) + " Hz";
  if (clip.kind == sound::SoundClip::Kind::Wav) {
    const sound::WaveFormat& f = clip.format;
    text += ", " + std::to_string(f.channels) + " channel" + (f.channels == 1 ? "" : "s") +
            (f.channels > 2 ? " mixed to stereo" : "") + ", " + std::to_string(f.bitsPerSample) +
            " bits" + (f.sampleFormat == sound::kWaveFormatFloat ? " float" : "");
    if (f.Extensible()) text += ", extensible format";
  }
  // A 16-bit stereo layer reads "WAV, 44100 Hz, 2 channels, 16 bits, visible for 12.34 s"; with
  // `layer` false the end is the frame count instead.
  if (!layer) return text + ", " + std::to_string(clip.frames) + " frames";
  return text + ", visible for " + Seconds(clip.durationHundredths);
}

std::vector<std::string> DescribeSounds(const SceneDocument& document) {
  std::vector<std::string> lines;
  if (!document.root) return lines;
  const auto& slides = document.root->slides;
  for (std::size_t s = 0; s < slides.size(); ++s) {
    // Skipped slides still count, so the printed numbers stay the positions in the document.
    if (!slides[s]) continue;
    const auto& layers = slides[s]->soundLayers;
    for (std::size_t i = 0; i < layers.size(); ++i) {
      std::string line = "slide " + std::to_string(s) + " sound layer " + std::to_string(i);
      if (const auto* wav = dynamic_cast<const DS_WAV_Constructor*>(layers[i].get())) {
        line += " (" + std::string(DS_WAV_Constructor::kClassName) + " \"" + ToUtf8(wav->name) +
                "\"): ";
        const std::vector<std::uint8_t> bytes = LinkedBytes(document, wav->sound);
        std::string problem;
        const auto clip =
            bytes.empty() ? nullptr
                          : sound::SoundClip::FromWav(
                                std::make_shared<const std::vector<std::uint8_t>>(bytes), problem);
        // Set here because FromWav is not called for empty bytes; the message can then name the
        // link.
        if (bytes.empty())
          problem = "the document carries no data for \"" + ToUtf8(wav->sound.name) + "\"";
        line += clip ? DescribeSoundClip(*clip) : "silent: " + problem;
      } else if (const auto* mp3 = dynamic_cast<const DS_MP3_Constructor*>(layers[i].get())) {
        line += " (" + std::string(DS_MP3_Constructor::kClassName) + " \"" + ToUtf8(mp3->name) +
                "\"): ";
        // LoadMp3 leaves its clip or problem in the object, so it runs on a copy and the const
        // document stays as it is.
        DS_MP3_Constructor copy(*mp3);
        line += copy.LoadMp3() ? DescribeSoundClip(*copy.clip) : "silent: " + copy.problem;
      } else {
        // Other kinds of sound layer get no line, but their index is used up.
        continue;
      }
      lines.push_back(std::move(line));
    }
  }
  const auto& music = document.root->musicFiles;
  for (std::size_t i = 0; i < music.size(); ++i) {
    if (!music[i]) continue;
    std::string line =
        "music file " + std::to_string(i) + " \"" + ToUtf8(music[i]->fileName) + "\": ";
    // Without carried data the line names the source path; that file is not opened or checked
    // here.
    if (music[i]->content.data.empty()) {
      line += "played from \"" + ToUtf8(music[i]->content.sourcePath) + "\" (not carried)";
    } else {
      std::string problem;
      // A music file may be WAV or MP3, so its first bytes decide. It has no layer, hence `false`
      // below for a length in frames.
      const auto clip = sound::SoundClip::FromFileBytes(
          std::make_shared<const std::vector<std::uint8_t>>(music[i]->content.data), problem);
      line += clip ? DescribeSoundClip(*clip, false) : "silent: " + problem;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vistrello
