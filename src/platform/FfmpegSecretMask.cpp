#include "platform/FfmpegSecretMask.h"

#include "platform/FfmpegMessages.h"

#include <QUrl>
#include <mutex>
#include <vector>

namespace kalmo {

namespace {
// The secrets of the living masks (one entry per mask), read by every thread that logs.
// Never destroyed: a stream writer's thread that was let go may still log, and drop its
// mask, while the program exits and its static objects are destroyed.
std::mutex secretsMutex;
std::vector<QString>& secrets() {
    static auto* list = new std::vector<QString>;
    return *list;
}
} // namespace

const QString FfmpegSecretMask::maskText = QStringLiteral("•••");

FfmpegSecretMask::FfmpegSecretMask(QString secret) : secret_(std::move(secret)) {
    if (secret_.isEmpty()) return;
    routeFfmpegMessages();
    std::lock_guard lock(secretsMutex);
    secrets().push_back(secret_);
}

FfmpegSecretMask::~FfmpegSecretMask() {
    if (secret_.isEmpty()) return;
    std::lock_guard lock(secretsMutex);
    auto& list = secrets();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == secret_) {
            list.erase(it);
            break;
        }
}

QString FfmpegSecretMask::masked(QString text, const QString& secret) {
    if (secret.isEmpty()) return text;
    text.replace(secret, maskText);
    const QString encoded = QString::fromUtf8(QUrl::toPercentEncoding(secret));
    if (encoded != secret) text.replace(encoded, maskText, Qt::CaseInsensitive);
    return text;
}

QString FfmpegSecretMask::maskedByAll(QString text) {
    std::lock_guard lock(secretsMutex);
    for (const QString& secret : secrets()) text = masked(std::move(text), secret);
    return text;
}

} // namespace kalmo
