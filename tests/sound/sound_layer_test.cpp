// The sound layers' records and what preparing them does to their time lines,
// with and without a mixer.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "document/binary_archive.h"
#include "document/registry.h"
#include "host/player_runtime.h"
#include "resources/current_resource_manager.h"
#include "resources/doc_res_manager.h"
#include "scene/scene_document.h"
#include "scene/slide.h"
#include "scene/slide_show.h"
#include "sound/mp3_layer.h"
#include "sound/sound_system.h"
#include "sound/wav_layer.h"
#include "tests/sound/sound_test_util.h"

namespace vistrello {
namespace {

using namespace sound::test;

// Each test starts without a mixer, and one that needs sound output installs its own. The current
// mixer and the current resource manager are process-wide, so both are cleared afterwards to keep
// them from reaching the next test.
class SoundLayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitialisePlayerRuntime(); }
  void SetUp() override { sound::SetCurrentMixer(nullptr); }
  void TearDown() override {
    SetCurrentResourceManager(nullptr);
    sound::SetCurrentMixer(nullptr);
  }

  // A manager whose generic table holds `bytes` under ("tone.wav", 1).
  std::unique_ptr<DS_DocResManager> ManagerWith(const std::vector<std::uint8_t>& bytes) {
    auto manager = std::make_unique<DS_DocResManager>();
    DocResSection section;
    ResourceRecord record;
    record.data = bytes;
    record.sourcePath = u"tone.wav";
    // A key leads to a list of records, here with a single entry. Name and stamp both belong to
    // the key, so a layer's link has to repeat the two exactly to find the bytes.
    section.genericTable[ResourceKey{u"tone.wav", 1}] = {record};
    manager->LoadSection(std::move(section));
    // Only a raw pointer is registered. The caller must hold the returned manager for as long as
    // layers look up their sounds.
    SetCurrentResourceManager(manager.get());
    return manager;
  }
};

std::vector<std::uint8_t> Mp3Fixture() {
  std::ifstream in(VISTRELLO_SOURCE_DIR "/assets/sounds/bubbles.mp3", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SoundLayerTest, PreparingSetsTheVisiblePhaseToTheSoundsLength) {
  // At 1000 Hz almost a minute of sound takes 59,900 frames, against some 2.6 million at 44100 Hz.
  // Its 59.9 seconds are 5990 hundredths, the unit of the time line.
  const auto manager = ManagerWith(ToneWav(59.9, 200.0, 0.1, 1000));
  DS_WAV_Constructor wav;
  wav.sound = DS_FileLink3(ResourceKey{u"tone.wav", 1});
  wav.PrepareSound();
  EXPECT_TRUE(wav.problem.empty()) << wav.problem;
  // Minimum and maximum are set to the same value, which leaves no range to pick a length from:
  // the layer stays visible exactly as long as it sounds.
  EXPECT_EQ(wav.timeLine->visibleMin.value, 5990u);
  EXPECT_EQ(wav.timeLine->visibleMax.value, 5990u);
  EXPECT_EQ(wav.timeLine->fadeIn.value, 0u);
  EXPECT_EQ(wav.timeLine->fadeOut.value, 0u);
  EXPECT_EQ(wav.voice, 0u);  // no mixer: nothing plays, nothing fails

  DS_MP3_Constructor mp3;
  // An MP3 layer can carry its bytes in its own record, so this half needs nothing from the
  // resource manager.
  mp3.sound.data = Mp3Fixture();
  mp3.PrepareSound();
  EXPECT_TRUE(mp3.problem.empty()) << mp3.problem;
  EXPECT_EQ(mp3.timeLine->visibleMin.value, 400u);
}

TEST_F(SoundLayerTest, DataThatDoesNotPlayLeavesALayerSilentWithAReason) {
  auto wavBytes = ToneWav(0.5, 200.0);
  // Halving the file keeps the header intact, so it still announces the full amount of sample
  // data. The mismatch between that claim and the bytes present is what the reason reports.
  wavBytes.resize(wavBytes.size() / 2);
  const auto manager = ManagerWith(wavBytes);
  auto mixer = std::make_shared<sound::Mixer>();
  sound::SetCurrentMixer(mixer);

  DS_WAV_Constructor wav;
  wav.sound = DS_FileLink3(ResourceKey{u"tone.wav", 1});
  // Creating the render object prepares the sound as well, so there is no separate call to
  // PrepareSound here. The outcome is read from the layer reached through the object.
  auto object = wav.CreateRenderObject();
  auto& prepared = static_cast<DS_Sound&>(*object).sound();
  EXPECT_NE(prepared.problem.find("\"data\" chunk claims"), std::string::npos) << prepared.problem;
  EXPECT_EQ(prepared.timeLine->visibleMin.value, 100u);  // unchanged
  // A mixer is present this time, so the voice count of zero comes from the failed preparation and
  // not from a lack of output.
  object->Update(0.0f);
  EXPECT_EQ(mixer->VoiceCount(), 0u);

  DS_WAV_Constructor missing;
  // The stamp matches the stored record but the name does not, so the lookup finds nothing.
  missing.sound = DS_FileLink3(ResourceKey{u"other.wav", 1});
  missing.PrepareSound();
  EXPECT_NE(missing.problem.find("no data"), std::string::npos) << missing.problem;

  DS_MP3_Constructor mp3;
  // A run of 0x55 bytes alternates clear and set bits, so it can never form the start of an MP3
  // frame.
  mp3.sound.data = std::vector<std::uint8_t>(3000, 0x55);
  mp3.PrepareSound();
  EXPECT_NE(mp3.problem.find("MP3"), std::string::npos) << mp3.problem;
  DS_MP3_Constructor noFile;
  // With no embedded bytes the layer falls back to its source path, and the reason then concerns
  // the path and not the data.
  noFile.sound.sourcePath = u"/nonexistent/track.mp3";
  noFile.PrepareSound();
  EXPECT_NE(noFile.problem.find("not a file"), std::string::npos) << noFile.problem;
}

TEST_F(SoundLayerTest, RecordsReadBackAndOldRecordsCarryTheirInvisibleRange) {
  // The first layer uses the older layout, in which the sound control itself holds the time line
  // mode and the invisible range in seconds. The second uses the newer one, with a complete time
  // line nested in the base record. Both have to end up in the same in-memory form.
  SceneDocument document = DocumentFromJson(nlohmann::ordered_json::parse(R"({
    "header": "QLX v 4.0.0",
    "root": {"class": "DS_SlideShow_Light", "version": 1, "slides": [{
      "class": "DS_SlideContainer", "version": 4, "fadeInTime": 1, "fadeOutTime": 1,
      "showTime": 10, "spare": 0, "slideName": "", "loopTime": 1000,
      "light": {"class": "DS_2D_Light", "version": 3, "image": {"name": "", "stamp": 0},
        "camera": {"class": "DSM_Camera", "version": 2, "mode": 0, "zoom": 100, "speed": 50,
                   "borderImage": {"name": "", "stamp": 0}}},
      "layers": [],
      "soundLayers": [
        {"class": "DS_WAV_Constructor", "version": 1, "sound": {"name": "tone.wav", "stamp": 1},
         "DS_Sound_Ctrl": {"class": "DS_Sound_Ctrl", "version": 2, "volume": 70, "balance": 20,
           "timeLineMode": 1, "invisibleMinSeconds": 3, "invisibleMaxSeconds": 7,
           "DS_ABObj_Constructor": {"class": "DS_ABObj_Constructor", "version": 1, "name": "old"}}},
        {"class": "DS_MP3_Constructor", "version": 1,
         "sound": {"data": "AAEC", "sourcePath": "C:\\music\\track.mp3"},
         "DS_Sound_Ctrl": {"class": "DS_Sound_Ctrl", "version": 3, "volume": 90, "balance": 60,
           "DS_ABObj_Constructor": {"class": "DS_ABObj_Constructor", "version": 2, "name": "new",
             "timeLine": {"class": "DS_TimeLineControl", "version": 1, "mode": 0, "clockMode": 0,
               "invisibleMin": 100, "invisibleMax": 100, "visibleMin": 100, "visibleMax": 100,
               "fadeIn": 50, "fadeOut": 50, "ranges": []}}}}]}],
      "musicFiles": []},
    "resources": {"class": "DS_DocResManager", "version": 3, "imageTable": [], "delayTable": [],
                  "genericTable": [], "canvasTable": []}})"));
  const auto& layers = document.root->slides[0]->soundLayers;
  ASSERT_EQ(layers.size(), 2u);
  const auto* wav = dynamic_cast<const DS_WAV_Constructor*>(layers[0].get());
  const auto* mp3 = dynamic_cast<const DS_MP3_Constructor*>(layers[1].get());
  // The casts give null for a layer of another class, so both are asserted before anything is read
  // through them.
  ASSERT_NE(wav, nullptr);
  ASSERT_NE(mp3, nullptr);
  EXPECT_EQ(wav->volume.value, 70u);
  EXPECT_EQ(wav->balance.value, 20u);
  EXPECT_EQ(wav->timeLine->mode.value, 1);
  // Old records count whole seconds and the time line counts hundredths, so 3 and 7 become 300 and
  // 700.
  EXPECT_EQ(wav->timeLine->invisibleMin.value, 300u);
  EXPECT_EQ(wav->timeLine->invisibleMax.value, 700u);
  EXPECT_EQ(wav->sound.name, u"tone.wav");
  // The embedded bytes are text in the JSON and must arrive as raw data.
  EXPECT_EQ(mp3->sound.data, (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(mp3->name, u"new");

  // Written at the current versions, the bytes read back to the same bytes.
  const auto bytes = WriteSceneDocument(document);
  const SceneDocument again = LoadSceneDocumentFromBytes(bytes);
  // Comparing whole byte streams covers every field that is written, including those not checked
  // by name here.
  EXPECT_EQ(WriteSceneDocument(again), bytes);
  const auto* wav2 =
      dynamic_cast<const DS_WAV_Constructor*>(again.root->slides[0]->soundLayers[0].get());
  ASSERT_NE(wav2, nullptr);
  // The range taken from the old record now lives in the time line, so it has to survive being
  // written in the current layout.
  EXPECT_EQ(wav2->timeLine->invisibleMax.value, 700u);
  EXPECT_EQ(wav2->balance.value, 20u);
}

}  // namespace
}  // namespace vistrello
