#include "cameras/KalmoTallyProtocol.h"

#include <nlohmann/json.hpp>

namespace kalmo::KalmoTallyProtocol {

namespace {
nlohmann::ordered_json names(const QStringList& list) {
    auto array = nlohmann::ordered_json::array();
    for (const QString& name : list) array.push_back(name.toStdString());
    return array;
}
} // namespace

std::optional<QByteArray> encodeLine(const Update& update) {
    nlohmann::ordered_json object;
    object["v"] = update.v;
    object["program"] = names(update.program);
    object["preview"] = names(update.preview);
    object["inputs"] = names(update.inputs);
    try {
        // JSON escapes control characters, so a line feed in a name cannot end the line.
        std::string text = object.dump();
        text.push_back('\n');
        return QByteArray::fromStdString(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace kalmo::KalmoTallyProtocol
