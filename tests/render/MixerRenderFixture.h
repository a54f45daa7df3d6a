#pragma once

// A mixer on virtual time whose inputs show small synthetic frames, and a way to read a
// rendered picture as rows of letters.

#include "RenderTestSupport.h"
#include "mixer/MixerFakes.h"

#include <map>
#include <string>

namespace kalmo::test {

// Colours whose halves are whole bytes, so a dissolve at 0.5 is exact.
inline const Px black{0, 0, 0, 255};
inline const Px clear{0, 0, 0, 0};
inline const Px programColor{200, 40, 100, 255};   // 'P'
inline const Px outgoingColor{40, 200, 160, 255};  // 'O'
inline const Px halfway{120, 120, 130, 255};       // 'h': P and O at 0.5
inline const Px previewColor{20, 60, 220, 255};    // 'V'
inline const Px dsk1Color{240, 180, 20, 255};      // '1'
inline const Px dsk2Color{100, 220, 40, 255};      // '2'
inline const Px routedColor{220, 100, 240, 255};   // 'R'
inline const Px keyGreen{0, 255, 0, 255};          // 'G'
inline const Px grey{128, 128, 128, 255};          // 'g'
inline const Px white{255, 255, 255, 255};         // 'W'

using Legend = std::map<char, Px>;

inline Legend standardLegend() {
    return {{'B', black},        {'.', clear},     {'P', programColor}, {'O', outgoingColor},
            {'h', halfway},      {'V', previewColor}, {'1', dsk1Color}, {'2', dsk2Color},
            {'R', routedColor},  {'G', keyGreen},  {'g', grey},         {'W', white}};
}

// Row y of the frame as letters of the legend; '?' for a pixel of no listed colour.
inline std::string rowText(const Frame& f, int y, const Legend& legend = standardLegend()) {
    std::string text;
    for (int x = 0; x < f.width(); ++x) {
        const Px p = pixelAt(f, x, y);
        char c = '?';
        for (const auto& [letter, colour] : legend)
            if (colour == p) c = letter;
        text += c;
    }
    return text;
}

// Every row of the frame, top first.
inline std::vector<std::string> rowsText(const Frame& f, const Legend& legend = standardLegend()) {
    std::vector<std::string> rows;
    for (int y = 0; y < f.height(); ++y) rows.push_back(rowText(f, y, legend));
    return rows;
}

// The same row `count` times.
inline std::vector<std::string> repeated(const std::string& row, int count) {
    return std::vector<std::string>(static_cast<std::size_t>(count), row);
}

class MixerRenderFixture : public MixerFixture {
protected:
    // An input showing `frame` (none yet when null), added to the strip.
    std::shared_ptr<FakeFrameInput> addPicture(FramePtr frame) {
        auto input = std::make_shared<FakeFrameInput>();
        if (frame) input->deliver(std::move(frame));
        mixer->addInput(std::make_shared<AnyInputSource>(input));
        return input;
    }
    std::shared_ptr<FakeFrameInput> addSolid(Px colour, int w = 16, int h = 9) {
        return addPicture(solidFrame(w, h, colour));
    }
    // Shows Program chroma-keyed, the way a scene recall does.
    void keyProgram(const QUuid& input, const ChromaKeyConfig& key, double fadeDuration = 0) {
        MixerScene scene;
        scene.id = QUuid::createUuid();
        scene.name = QStringLiteral("Keyed");
        scene.inputID = input;
        scene.fadeDuration = fadeDuration;
        scene.keying = key;
        mixer->setScenes({scene});
        mixer->recallScene(scene.id);
        scheduler.runPending();
        ASSERT_TRUE(mixer->programKeying());
    }
};

} // namespace kalmo::test
