/*
 * Answers questions about capture hardware by looking at the device folder, the kernel and udev
 * afresh on each call. Between calls it keeps only the cleaned root path and one udev handle, held
 * from constructor to destructor. The paths from videoNodes have the form that queryCapabilities
 * and hasAudio take. A failed step gives an empty list, an absent value or false, with no error
 * text.
 */
#include "sources/SystemV4L2Probe.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <libudev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalmo {

SystemV4L2Probe::SystemV4L2Probe(QString deviceRoot)
    : root_(QDir::cleanPath(deviceRoot)), udev_(udev_new()) {}

SystemV4L2Probe::~SystemV4L2Probe() {
    if (udev_) udev_unref(udev_);
}

std::vector<QString> SystemV4L2Probe::videoNodes() {
    static const QRegularExpression pattern(QStringLiteral("^video[0-9]+$"));
    std::vector<QString> nodes;
    const QDir dir(root_);
    for (const auto& entry :
         dir.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files | QDir::NoSymLinks)) {
        // The glob also lets through names such as "video-extra", so the pattern insists on digits
        // up to the end: under /dev, "video2" becomes "/dev/video2".
        if (pattern.match(entry).hasMatch()) nodes.push_back(root_ + QLatin1Char('/') + entry);
    }
    return nodes;
}

std::optional<v4l2_capability> SystemV4L2Probe::queryCapabilities(const QString& node) {
    const QByteArray path = QFile::encodeName(node);
    int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A node that refuses read-write access may still open read-only, which is enough for a
    // capability query.
    if (fd < 0) fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_capability caps{};
    int result;
    do {
        // A signal can interrupt the call, so it is repeated on EINTR. errno is read only here,
        // before close can change it.
        result = ::ioctl(fd, VIDIOC_QUERYCAP, &caps);
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    if (result < 0) return std::nullopt;
    return caps;
}

std::vector<V4L2ByIdLink> SystemV4L2Probe::byIdLinks() {
    std::vector<V4L2ByIdLink> links;
    const QDir dir(root_ + QStringLiteral("/v4l/by-id"));
    for (const auto& info : dir.entryInfoList(QDir::System | QDir::Files | QDir::AllEntries |
                                              QDir::NoDotAndDotDot)) {
        if (!info.isSymLink()) continue;
        // The target comes back absolute even for a relative link, so it can be compared with the
        // paths from videoNodes.
        const QString target = info.symLinkTarget();
        if (target.isEmpty()) continue;
        links.push_back({QDir::cleanPath(info.absoluteFilePath()), QDir::cleanPath(target)});
    }
    return links;
}

bool SystemV4L2Probe::hasAudio(const QString& node) {
    if (!udev_) return false;
    struct stat st {};
    if (::stat(QFile::encodeName(node).constData(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    // The device number, not the path, identifies the node to udev.
    udev_device* device = udev_device_new_from_devnum(udev_, 'c', st.st_rdev);
    if (!device) return false;
    bool found = false;
    // The parent's lifetime is tied to the child's: it is not unreferenced on its own.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (usb) {
        udev_enumerate* sound = udev_enumerate_new(udev_);
        if (sound) {
            udev_enumerate_add_match_subsystem(sound, "sound");
            udev_enumerate_add_match_parent(sound, usb);
            udev_enumerate_scan_devices(sound);
            found = udev_enumerate_get_list_entry(sound) != nullptr;
            udev_enumerate_unref(sound);
        }
    }
    udev_device_unref(device);
    return found;
}

} // namespace kalmo
