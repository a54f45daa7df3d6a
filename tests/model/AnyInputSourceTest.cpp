/*
 * Checks that a wrapper around a shared input passes on the input's changes under the same id, and
 * stops doing so once it is destroyed while the input lives on. The input behind the wrappers is a
 * small QObject class defined here, so the moc output has to be included after it, at the end.
 * Observers get a bare signal and read the new value from the input.
 */
#include "model/AnyInputSource.h"

#include <gtest/gtest.h>

using namespace kalmo;

namespace {
// A small input of its own class, standing in for a real one.
class FakeInput : public InputSource {
    Q_OBJECT
public:
    FakeInput(InputKind kind, bool available)
        : InputSource(QUuid::createUuid(), QStringLiteral("Fake"), available), kind_(kind) {}
    InputKind kind() const override { return kind_; }
    bool hasAudio() const override { return false; }
    // Lets a test change the availability after construction, as when a device is unplugged.
    void becomeAvailable(bool a) { setAvailable(a); }

private:
    InputKind kind_;
};
} // namespace

TEST(AnyInputSource, ForwardsEveryChangeAndKeepsTheInputsId) {
    auto input = std::make_shared<FakeInput>(InputKind::captureDevice, true);
    AnyInputSource wrapper(input);
    EXPECT_EQ(wrapper.id(), input->id());
    int redraws = 0;
    bool seenMuted = false;
    QObject::connect(&wrapper, &AnyInputSource::changed, [&] {
        ++redraws;
        seenMuted = wrapper.base()->isMuted();  // observers re-read from base
    });
    wrapper.base()->setMuted(true);
    EXPECT_EQ(redraws, 1);
    EXPECT_TRUE(seenMuted) << "the change is announced after the new value is stored";
    input->setName("Camera 1");
    input->becomeAvailable(false);
    // One signal for the mute, one for the name and one for the availability make three.
    EXPECT_EQ(redraws, 3);
    input->setMuted(true);  // unchanged value: no announcement
    EXPECT_EQ(redraws, 3);
    EXPECT_EQ(wrapper.id(), wrapper.base()->id());
    EXPECT_EQ(wrapper.as<FakeInput>(), input.get());
}

TEST(AnyInputSource, ReleasedWrapperStopsForwardingAndTheInputLivesOn) {
    auto input = std::make_shared<FakeInput>(InputKind::mediaFile, true);
    int redraws = 0;
    {
        auto wrapper = std::make_shared<AnyInputSource>(input);
        QObject::connect(wrapper.get(), &AnyInputSource::changed, [&] { ++redraws; });
        input->setName("A");
        EXPECT_EQ(redraws, 1);
    }
    input->setName("B");
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(input->name(), "B");

    // The first wrapper's observer went with it, so these two count from zero and show that an
    // input can be wrapped again.
    AnyInputSource again(input);
    AnyInputSource twin(input);
    int a = 0, b = 0;
    QObject::connect(&again, &AnyInputSource::changed, [&] { ++a; });
    QObject::connect(&twin, &AnyInputSource::changed, [&] { ++b; });
    input->setMuted(true);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1) << "two wrappers of one input both forward";
    EXPECT_EQ(again.id(), twin.id());
}

TEST(AnyInputSource, PlaceholderReportsMissingAndUnavailable) {
    AnyInputSource wrapper(std::make_shared<FakeInput>(InputKind::missing, false));
    EXPECT_EQ(wrapper.base()->kind(), InputKind::missing);
    EXPECT_FALSE(wrapper.base()->isAvailable());
}

#include "AnyInputSourceTest.moc"
