// Pictures composed once a period for every consumer that shows them: each consumer gets
// the picture its own composition made, and a slow render is neither duplicated nor
// queued behind.

#include "MixerRenderFixture.h"
#include "core/CompositionMoment.h"

#include "render/BusImages.h"
#include "render/PixelBuffers.h"
#include "render/ProgramImage.h"
#include "render/SharedPictures.h"

#include <gtest/gtest.h>

#include <future>

using namespace kalmo;
using namespace kalmo::test;

namespace {

using Bus = OutputBusSelection;

class SharedPicturesTest : public MixerRenderFixture {
protected:
    SharedPicturesTest() {
        program = addSolid(programColor);
        preview = addSolid(previewColor);
        mixer->setProgramInputID(program->id());
        mixer->setPreviewInputID(preview->id());
        // A PIP box over Program, so Program is more than its input.
        auto boxes = mixer->pictureInPictures();
        boxes[0].inputID = preview->id();
        boxes[0].isEnabled = true;
        mixer->setPictureInPictures(boxes);
        mixer->setOutputBusSelections({{1, Bus::program}, {2, Bus::preview}, {3, Bus::program}});
    }

    // What the consumer asks for, and the picture its own composition makes.
    struct Consumer {
        const char* name;
        std::string key;
        RenderSize size;
        std::function<std::optional<Image>()> own;
    };

    std::shared_ptr<FakeFrameInput> program, preview;
    const double period = 1.0 / 30;
};

} // namespace

// One table over the consumers: the network outputs on Program and on Preview, the
// recording's Program and the stream's Program. Each gets exactly the picture of its own
// composition, and the three that show Program at one size share one render.
TEST_F(SharedPicturesTest, EveryConsumerGetsThePictureItsOwnCompositionMakes) {
    const RenderSize hd{32, 18};
    const std::vector<Consumer> consumers{
        {"output 1 (Program)", busPictureKey(1, *mixer), hd, [&] { return renderBusForOutput(1, *mixer, hd); }},
        {"output 2 (Preview)", busPictureKey(2, *mixer), hd, [&] { return renderBusForOutput(2, *mixer, hd); }},
        {"output 3 (Program)", busPictureKey(3, *mixer), hd, [&] { return renderBusForOutput(3, *mixer, hd); }},
        {"the recording", "program", hd, [&] { return std::optional(renderProgramFrame(*mixer, hd).image); }},
        {"the stream", "program", hd, [&] { return std::optional(renderProgramFrame(*mixer, hd).image); }},
    };
    EXPECT_EQ(busPictureKey(1, *mixer), "program") << "an output on Program shares the recording's picture";
    EXPECT_EQ(busPictureKey(2, *mixer), "preview");

    SharedPictures pictures(scheduler);
    std::vector<FramePtr> got(consumers.size());
    for (std::size_t i = 0; i < consumers.size(); ++i) {
        const Consumer& c = consumers[i];
        const auto ask = pictures.request(
            c.key, c.size.width, c.size.height, period,
            [&]() -> SharedPictures::Rasterizer {
                auto image = c.own();
                if (!image) return {};
                return [image = *image, size = c.size] { return renderToPixelBuffer(image, size.width, size.height); };
            },
            [&got, i](const SharedPictures::Picture& p) { got[i] = p.frame; });
        if (ask.picture) got[i] = ask.picture->frame;
        pictures.drain();
    }
    EXPECT_EQ(pictures.renderCount(), 2u) << "Program once, Preview once";
    for (std::size_t i = 0; i < consumers.size(); ++i) {
        SCOPED_TRACE(consumers[i].name);
        ASSERT_TRUE(got[i]);
        const FramePtr own =
            renderToPixelBuffer(*consumers[i].own(), consumers[i].size.width, consumers[i].size.height);
        EXPECT_EQ(rowsText(*got[i]), rowsText(*own));
    }
    EXPECT_EQ(got[0], got[3]) << "the same frame, not a copy";

    // A period later each picture is composed anew; another size is another picture.
    scheduler.advance(period);
    pictures.request("program", 32, 18, period, [&] { return SharedPictures::Rasterizer([] { return FramePtr(); }); },
                     [](const SharedPictures::Picture&) {});
    pictures.request("program", 64, 36, period, [&] { return SharedPictures::Rasterizer([] { return FramePtr(); }); },
                     [](const SharedPictures::Picture&) {});
    pictures.drain();
    EXPECT_EQ(pictures.renderCount(), 4u);
}

// The clocks of the live paths tick on one beat. A composition the main thread took up
// late (a third of a period) is shared with the asks of its own beat, not with the next
// beat's, which would show the same picture a second time.
TEST_F(SharedPicturesTest, ACompositionTakenUpLateServesItsOwnBeatOnly) {
    SharedPictures pictures(scheduler);
    const auto compose = [] { return SharedPictures::Rasterizer([] { return solidFrame(4, 2, programColor); }); };
    const auto ignore = [](const SharedPictures::Picture&) {};
    scheduler.advance(period / 3);
    EXPECT_EQ(pictures.request("program", 4, 2, period, compose, ignore).answer, SharedPictures::Answer::composed);
    pictures.drain();
    scheduler.advance(period / 10);
    EXPECT_EQ(pictures.request("program", 4, 2, period, compose, ignore).answer, SharedPictures::Answer::shared)
        << "another consumer of the same beat";
    scheduler.advance(period - period / 3 - period / 10);
    EXPECT_EQ(pictures.request("program", 4, 2, period, compose, ignore).answer, SharedPictures::Answer::composed)
        << "the next beat";
    pictures.drain();
    EXPECT_EQ(pictures.renderCount(), 2u);
}

// A composition shows its sources as they stood at its beat, however late within half
// a period the main thread takes the tick up; without a beat, as they stand then.
TEST_F(SharedPicturesTest, ACompositionShowsItsSourcesAtTheBeatNearestIt) {
    const auto onTheBeat = [](double now, double p) { return std::round(now / p) * p; };
    const auto ignore = [](const SharedPictures::Picture&) {};
    for (const bool beat : {true, false}) {
        SCOPED_TRACE(beat ? "on the beat" : "no beat");
        SharedPictures pictures(scheduler, beat ? SharedPictures::BeatNearest(onTheBeat) : nullptr);
        for (const double late : {0.0, 0.1, 0.3, 0.45, 0.55}) {
            const double tick = std::ceil(scheduler.now() / period + 1) * period;
            scheduler.advance(tick + late * period - scheduler.now());
            std::optional<double> shown;
            const auto compose = [&] {
                shown = CompositionMoment::current();
                return SharedPictures::Rasterizer([] { return solidFrame(4, 2, programColor); });
            };
            ASSERT_EQ(pictures.request("program", 4, 2, period, compose, ignore).answer, SharedPictures::Answer::composed);
            pictures.drain();
            ASSERT_TRUE(shown) << late;
            const double expected = !beat ? scheduler.now() : late < 0.5 ? tick : tick + period;
            EXPECT_NEAR(*shown, expected, 1e-9) << late;
        }
        EXPECT_FALSE(CompositionMoment::current()) << "only while composing";
    }
}

// A render that takes longer than a period: asks meanwhile wait for it (each answered
// once, with the same picture), none starts a second render; a composition that has no
// picture answers nothing.
TEST_F(SharedPicturesTest, ASlowRenderIsWaitedForNotRepeatedOrQueued) {
    SharedPictures pictures(scheduler);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    int composed = 0;
    const auto compose = [&]() -> SharedPictures::Rasterizer {
        ++composed;
        return [gate] {
            gate.wait();
            return solidFrame(4, 2, programColor);
        };
    };
    std::vector<std::uint64_t> delivered;
    std::mutex mutex;
    const auto deliver = [&](const SharedPictures::Picture& p) {
        std::lock_guard lock(mutex);
        delivered.push_back(p.number);
    };
    const double start = scheduler.now();
    EXPECT_EQ(pictures.request("program", 4, 2, period, compose, deliver).answer, SharedPictures::Answer::composed);
    for (int k = 1; k <= 3; ++k) {
        scheduler.advance(period);
        const auto ask = pictures.request("program", 4, 2, period, compose, deliver);
        EXPECT_EQ(ask.answer, SharedPictures::Answer::waiting) << k;
        EXPECT_DOUBLE_EQ(ask.composedAt, start) << "it gets the picture under way, composed at the start";
    }
    EXPECT_EQ(composed, 1);
    release.set_value();
    pictures.drain();
    EXPECT_EQ(delivered, (std::vector<std::uint64_t>{1, 1, 1, 1}));
    EXPECT_EQ(pictures.renderCount(), 1u);

    // Within the period it is handed back at once; then composed anew.
    const auto shared = pictures.request("program", 4, 2, 10.0, compose, deliver);
    EXPECT_EQ(shared.answer, SharedPictures::Answer::shared);
    ASSERT_TRUE(shared.picture);
    EXPECT_EQ(shared.picture->number, 1u);
    EXPECT_EQ(pictures.request("program", 4, 2, period, compose, deliver).answer, SharedPictures::Answer::composed);
    EXPECT_EQ(pictures.request("dsk1", 4, 2, period, [] { return SharedPictures::Rasterizer(); }, deliver).answer,
              SharedPictures::Answer::nothing);
    pictures.drain();
    EXPECT_EQ(delivered.size(), 5u);
}
