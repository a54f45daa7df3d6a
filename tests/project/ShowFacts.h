/*
 * Reduces a live show to plain values with defaulted equality, so two shows can be compared with
 * one ==. The factsOf for a mixer calls the factsOf for an input on each strip entry, then passes
 * the ids of inputs through one lookup that gives their positions. Pictures in picture and scenes
 * are flattened to text, so a difference shows up as a differing string. buildFullShow fills a rig
 * with distinctive values for such a comparison; the rig's managers must already offer one camera,
 * two NDI sources, one OMT source and one audio device.
 */
#pragma once

// A show built from every kind of input, and its facts: everything a show file keeps,
// with every input reference turned into the input's strip position, so that shows with
// new identities compare equal field by field.

#include "ProjectTestSupport.h"

#include "core/UuidText.h"
#include "sources/MissingSourceInput.h"

#include <QCryptographicHash>

namespace kalmo::test {


// Everything of an input a show file keeps, for comparing shows field by field.
struct InputFacts {
    QString kind;
    QString name;
    bool muted = false;
    // What identifies the source, by kind: a device's id, a stream's name or address, a media
    // file's whole content, or a still's size, corner pixel and frame digest. It stays empty for
    // an input that matches no case in factsOf.
    QString locator;
    // Filled for media files alone; other inputs leave both marks empty.
    std::optional<double> markIn;
    std::optional<double> markOut;
    bool operator==(const InputFacts&) const = default;
};

inline SavedSourceIdentifiers cameraIdentifier(const QString& uid) {
    SavedSourceIdentifiers ids;
    ids.deviceUniqueID = uid;
    return ids;
}

// The bytes of a still's picture as its input shows them.
inline QString frameDigest(const FramePtr& frame) {
    // A missing frame gets words of its own, which no hexadecimal digest can equal.
    if (!frame) return QStringLiteral("no frame");
    QCryptographicHash hash(QCryptographicHash::Md5);
    // Rows are hashed one at a time because the stride may be longer than the picture is wide, and
    // padding must not affect the digest. At 4 bytes a pixel, a frame 4 pixels wide adds 16 bytes
    // from each row, whatever its stride.
    for (int y = 0; y < frame->height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(frame->data(0) + qsizetype(y) * frame->stride(0)),
                                    qsizetype(frame->width()) * 4));
    return QString::fromLatin1(hash.result().toHex());
}

inline InputFacts factsOf(const InputRef& in) {
    InputFacts f;
    InputSource* base = in->base().get();
    f.kind = toRaw(base->kind());
    f.name = base->name();
    f.muted = base->isMuted();
    // qobject_cast gives null for an input of another class, so the casts can simply be tried in
    // turn.
    if (auto* cam = qobject_cast<CaptureDeviceInput*>(base)) f.locator = cam->device().uniqueID;
    if (auto* ndi = qobject_cast<NDIStreamInput*>(base)) f.locator = ndi->ndiSourceName();
    if (auto* omt = qobject_cast<OMTStreamInput*>(base)) f.locator = omt->omtAddress();
    if (auto* dev = qobject_cast<AudioDeviceInput*>(base)) f.locator = dev->device().uid;
    if (auto* media = qobject_cast<MediaFileInput*>(base)) {
        // A copy has another path: the file's bytes are what must be the same.
        QFile file(media->filePath());
        file.open(QIODevice::ReadOnly);
        f.locator = QString::fromUtf8(file.readAll());
        f.markIn = media->markIn();
        f.markOut = media->markOut();
    }
    // The source image and the cached frame are both covered, so a still whose image is right but
    // whose rendered frame differs does not compare equal. The corner pixel's name includes alpha:
    // opaque black is #ff000000.
    if (auto* still = qobject_cast<StillImageInput*>(base))
        f.locator = QStringLiteral("%1x%2 %3")
                        .arg(still->image().width())
                        .arg(still->image().height())
                        .arg(still->image().pixelColor(0, 0).name(QColor::HexArgb)) +
                    " " + frameDigest(still->cachedFrame());
    // A placeholder also keeps the kind it stands for: "captureDevice:usb-old-cam" for the one in
    // buildFullShow.
    if (auto* missing = qobject_cast<MissingSourceInput*>(base))
        f.locator = missing->originalKindText() + ":" + missing->identifiers().deviceUniqueID.value_or("");
    return f;
}

// The mixer's state that a show file keeps, with every input reference turned into the
// input's strip position, so shows with new identities compare equal.
struct ShowFacts {
    std::vector<InputFacts> inputs;
    std::optional<qint64> preview, program;
    double defaultFade = 0;
    std::map<qint64, qint64> routing;
    std::map<qint64, QString> aspect;
    std::map<qint64, float> gains;
    QString canvas, rate, dual;
    std::vector<QString> pips;
    std::vector<QString> scenes;
    // Empty slots stay in the list as empty values, so an input that moves to another slot counts
    // as a difference.
    std::vector<std::optional<qint64>> dsk;
    std::map<qint64, QString> buses;
    std::map<qint64, bool> ndi, omt;
    bool hx = false;
    bool operator==(const ShowFacts&) const = default;
};

inline ShowFacts factsOf(const MixerState& m) {
    ShowFacts s;
    const auto pos = [&](const std::optional<QUuid>& id) -> std::optional<qint64> {
        if (!id) return std::nullopt;
        return m.inputNumber(*id);
    };
    for (const InputRef& in : m.inputs()) s.inputs.push_back(factsOf(in));
    s.preview = pos(m.previewInputID());
    s.program = pos(m.programInputID());
    s.defaultFade = m.defaultFadeDuration();
    for (const auto& [n, id] : m.outputRouting()) s.routing[n] = pos(id).value_or(-1);
    // The position is the key here, so entries whose id is not on the strip would share the key
    // -1.
    for (const auto& [id, mode] : m.thumbnailAspectModes()) s.aspect[pos(id).value_or(-1)] = toRaw(mode);
    for (const auto& [id, g] : m.faderGains()) s.gains[pos(id).value_or(-1)] = g;
    s.canvas = toRaw(m.canvasMode());
    s.rate = toRaw(m.frameRate());
    s.dual = toRaw(m.dual4KOutputResolution());
    // Numbers are written with arg's default six significant digits, so differences beyond that do
    // not show. A field counts only if it is listed here: of the keying, that is the switch and
    // the tolerance.
    const auto pipText = [&](const PictureInPictureConfig& p) {
        return QStringLiteral("%1 %2 %3,%4 %5x%6 crop %7 %8 %9 %10 key %11 %12 border %13")
            .arg(pos(p.inputID).value_or(0))
            .arg(p.isEnabled)
            .arg(p.centerX)
            .arg(p.centerY)
            .arg(p.width)
            .arg(p.height)
            .arg(p.cropLeft)
            .arg(p.cropRight)
            .arg(p.cropTop)
            .arg(p.cropBottom)
            .arg(p.keying.isEnabled)
            .arg(p.keying.tolerance)
            .arg(p.showBorder);
    };
    for (const auto& p : m.pictureInPictures()) s.pips.push_back(pipText(p));
    for (const MixerScene& sc : m.scenes()) {
        // The scene's own id is kept as text and not turned into a position, so shows compare
        // equal only if their scenes have the same ids.
        QString t = QStringLiteral("%1 %2 in %3 fade %4 key %5")
                        .arg(uuidText(sc.id), sc.name)
                        .arg(pos(sc.inputID).value_or(0))
                        .arg(sc.fadeDuration)
                        .arg(sc.keying.colorRed);
        // A scene with no list and one with an empty list give the same text.
        if (sc.pictureInPictures)
            for (const auto& p : *sc.pictureInPictures) t += " | " + pipText(p);
        // An empty slot is written as "dsk 0", which keeps the later slots in their places.
        if (sc.dskInputIDs)
            for (const auto& id : *sc.dskInputIDs) t += QStringLiteral(" dsk %1").arg(pos(id).value_or(0));
        s.scenes.push_back(t);
    }
    for (const auto& id : m.dskInputIDs()) s.dsk.push_back(pos(id));
    for (const auto& [n, b] : m.outputBusSelections()) s.buses[n] = toRaw(b);
    s.ndi = m.outputNDIEnabled();
    s.omt = m.outputOMTEnabled();
    s.hx = m.ndiUseHX();
    return s;
}

// A show built from every kind of input, with every part of the mixer in use.
inline void buildFullShow(ProjectRig& r) {
    // The order of these calls fixes the numbers in the remarks beside them, and the settings
    // below refer to the inputs by those numbers.
    r.add(r.captureManager->devices().at(0));                                  // 1 camera
    r.add(r.ndiManager->sources().at(1));                                      // 2 NDI
    r.add(r.omtManager->sources().at(0));                                      // 3 OMT
    auto clip = r.addMedia(r.writeMedia("footage/intro.mov"));                 // 4 video
    clip->setName("Opening");
    // Both marks are exact in binary, so they come back from text unchanged and can be compared
    // with ==.
    clip->setMarkIn(1.5);
    clip->setMarkOut(12.25);
    r.add(StillImageInput::fromFile(r.writePNG("art/logo.png")));              // 5 still with a file
    r.add(StillImageInput::colorCard("Black", Qt::black));                     // 6 colour card
    r.add(r.audioInputs->devices().at(0));                                     // 7 audio device
    r.add(std::make_shared<MissingSourceInput>("Old Cam", "captureDevice",     // 8 placeholder
                                               cameraIdentifier("usb-old-cam")));
    MixerState& m = r.mixer;
    // Numbers count from 1 and inputAt from 0: id(4) reads inputAt(3), the clip.
    const auto id = [&](int n) { return r.inputAt(n - 1)->id(); };
    m.setPreviewInputID(id(2));
    m.setProgramInputID(id(4));
    m.setDefaultFadeDuration(0.75);
    m.setOutputRouting(2, id(5));
    m.setThumbnailAspectModes({{id(1), ThumbnailAspectMode::fill}, {id(7), ThumbnailAspectMode::crop}});
    m.setFaderGain(0.8f, id(4));
    m.setFaderGain(2.5f, id(7));
    m.setInputMuted(true, id(3));
    m.setInputMuted(true, id(7));
    m.setCanvasMode(CanvasMode::dual4k);
    m.setFrameRate(FrameRate::p29_97);
    m.setDual4KOutputResolution(Dual4KOutputResolution::full2x4K);
    m.setOutputBusSelections({{1, OutputBusSelection::wideLeft}, {4, OutputBusSelection::dsk2}});
    // Output 3 is switched off explicitly, so the map holds a false entry as well as a true one.
    m.setOutputNDIEnabled({{1, true}, {3, false}});
    m.setOutputOMTEnabled({{2, true}});
    m.setNdiUseHX(true);
    m.setDskInputIDs({std::nullopt, id(6)});
    // The list is a copy: edits take effect only when it is set back. It must hold at least four
    // entries, since the last index used is 3.
    auto pips = m.pictureInPictures();
    pips[0].inputID = id(1);
    pips[0].isEnabled = true;
    pips[0].cropLeft = 0.1;
    pips[0].keying.isEnabled = true;
    pips[0].keying.tolerance = 0.4;
    pips[3].showBorder = false;
    pips[3].centerX = 0.33;
    m.setPictureInPictures(pips);
    const QUuid s1 = m.addScene("Interview");
    // Read after addScene, so that entry 0 exists to be edited; the edited copy is then set back
    // as a whole.
    auto scenes = m.scenes();
    scenes[0].inputID = id(1);
    scenes[0].fadeDuration = 1.25;
    scenes[0].keying.colorRed = 0.5;
    scenes[0].pictureInPictures = pips;
    // The slots are the reverse of the mixer's own, which have the colour card second, so mixing
    // up the scene's list with the live one would show.
    scenes[0].dskInputIDs = std::vector<std::optional<QUuid>>{id(6), std::nullopt};
    m.setScenes(scenes);
    // This scene is left as addScene makes it, beside one with its fields filled in.
    m.addScene("Wide");
    (void)s1;
}


} // namespace kalmo::test
