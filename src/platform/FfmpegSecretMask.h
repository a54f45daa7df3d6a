#pragma once

#include <QString>

namespace kalmo {

// While it lives, `secret` is masked in every message the FFmpeg libraries write, on
// any thread, before it is logged or caught (see FfmpegMessages.h): as typed and as it
// stands percent-encoded in a URL. Masks may overlap in time; each masks its own
// secret. An empty secret masks nothing. Not copyable.
class FfmpegSecretMask {
public:
    // What a masked secret reads as.
    static const QString maskText;

    explicit FfmpegSecretMask(QString secret);
    ~FfmpegSecretMask();
    FfmpegSecretMask(const FfmpegSecretMask&) = delete;
    FfmpegSecretMask& operator=(const FfmpegSecretMask&) = delete;

    // `text` with `secret` masked, as typed and percent-encoded.
    static QString masked(QString text, const QString& secret);
    // `text` with the secret of every living mask masked.
    static QString maskedByAll(QString text);

private:
    QString secret_;
};

} // namespace kalmo
