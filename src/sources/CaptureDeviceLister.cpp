/*
 * Builds the device list from raw probe answers. list() cleans, sorts and deduplicates the node
 * paths, picks one link per target, then queries each node and keeps those that capture video.
 * Node paths and link targets go through the same cleaning because they are matched as plain text.
 */
#include "sources/CaptureDeviceLister.h"

#include <QDir>
#include <algorithm>
#include <cstring>
#include <map>

namespace kalmo {

bool CaptureDeviceLister::isCaptureNode(const v4l2_capability& caps) {
    // The capabilities field covers the whole physical device, so a camera's metadata node would
    // pass on it; device_caps describes this node alone.
    const uint32_t effective =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (effective & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

QString CaptureDeviceLister::cardName(const v4l2_capability& caps) {
    const auto* bytes = reinterpret_cast<const char*>(caps.card);
    const auto length = static_cast<qsizetype>(strnlen(bytes, sizeof caps.card));
    return QString::fromUtf8(bytes, length).trimmed();
}

int CaptureDeviceLister::nodeNumber(const QString& node) {
    qsizetype start = node.size();
    while (start > 0 && node.at(start - 1).isDigit()) --start;
    // At most nine digits, so toInt() cannot overflow; a longer number gives -1 like a missing
    // one.
    if (start == node.size() || node.size() - start > 9) return -1;
    return node.mid(start).toInt();
}

std::vector<CaptureDeviceInfo> CaptureDeviceLister::list() const {
    std::vector<QString> nodes = probe_.videoNodes();
    for (auto& n : nodes) n = QDir::cleanPath(n);
    // By number, so video2 comes before video10. Text breaks ties, which also puts equal paths
    // side by side, as unique() needs.
    std::sort(nodes.begin(), nodes.end(), [](const QString& a, const QString& b) {
        const int na = nodeNumber(a), nb = nodeNumber(b);
        return na != nb ? na < nb : a < b;
    });
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());

    // A node can have several by-id links; the first in text order is its id, so the
    // id does not depend on the order the directory lists them in.
    std::map<QString, QString> linkOf;
    for (const auto& link : probe_.byIdLinks()) {
        const QString target = QDir::cleanPath(link.targetPath);
        auto it = linkOf.find(target);
        if (it == linkOf.end() || link.linkPath < it->second) linkOf[target] = link.linkPath;
    }

    std::vector<CaptureDeviceInfo> devices;
    for (const auto& node : nodes) {
        const auto caps = probe_.queryCapabilities(node);
        // A node that gives no capabilities is left out; the rest are still listed.
        if (!caps || !isCaptureNode(*caps)) continue;
        CaptureDeviceInfo info;
        auto link = linkOf.find(node);
        info.uniqueID = link != linkOf.end() ? link->second : node;
        info.name = cardName(*caps);
        // Without a card name the last path part stands in, such as video0 for /dev/video0.
        if (info.name.isEmpty()) info.name = QDir(node).dirName();
        info.nodePath = node;
        info.hasAudio = probe_.hasAudio(node);
        devices.push_back(std::move(info));
    }
    return devices;
}

} // namespace kalmo
