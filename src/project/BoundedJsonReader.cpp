/*
 * Parses JSON text through nlohmann's event interface, so the limits are checked while reading and
 * not on a finished tree. read() hands a Builder to sax_parse: scalars go through add(),
 * containers through open() and, once closed, through place(), which puts each into the parent on
 * top of open_. A callback that returns false stops the parse, and read() throws the first
 * recorded message as a DecodeError. A Builder serves one document, since its count, stack and
 * root are not reset.
 */
#include "project/BoundedJsonReader.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kalmo {

namespace {

// Builds the value from the reader's events, bottom up: each open object or array
// collects its members in a plain list, and becomes a value when it closes. Members are
// moved, never copied, and an object's own storage is sized once, so no deep value is
// copied while the document grows.
class Builder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Room for the deepest allowed nesting is reserved at once, so open_ does not reallocate while
    // it grows. A negative depth counts as 0, which refuses every object and array.
    explicit Builder(const BoundedJsonReader::Limits& limits) : limits_(limits) {
        open_.reserve(static_cast<std::size_t>(std::max(limits.maxDepth, 0)));
    }

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return add(Json(value)); }
    bool string(string_t& value) { return add(Json(std::move(value))); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(true); }
    bool key(string_t& name) {
        // The name waits at its own level until its value is finished: in {"a":{"b":1}}, "a" stays
        // with the outer object while the inner one is read.
        open_.back().pendingKey = std::move(name);
        return true;
    }
    bool end_object() {
        Open done = std::move(open_.back());
        // The object leaves the stack before place() runs, so that the back of open_ is its
        // parent, or the stack is empty and it becomes the root.
        open_.pop_back();
        Json object(Json::value_t::object);
        auto& members = object.get_ref<Json::object_t&>();
        // Repeated names are sorted out before anything is moved, because emplace_back does not
        // look for an existing name. {"a":1,"b":2,"a":3} gives kept = false, true, true, so the
        // object holds b = 2, then a = 3: the surviving member has the place of its last mention.
        const std::vector<bool> kept = lastOfEachName(done.members);
        members.reserve(done.members.size());
        for (std::size_t i = 0; i < done.members.size(); ++i)
            if (kept[i]) members.emplace_back(std::move(done.members[i].first), std::move(done.members[i].second));
        return place(std::move(object));
    }

    bool start_array(std::size_t) { return open(false); }
    bool end_array() {
        Open done = std::move(open_.back());
        open_.pop_back();
        Json array(Json::value_t::array);
        array.get_ref<Json::array_t&>() = std::move(done.elements);
        return place(std::move(array));
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        return fail(e.what());
    }

    const std::string& error() const { return error_; }
    Json takeRoot() { return std::move(root_); }

private:
    // One object or array still being read; isObject decides whether members or elements is
    // filled.
    struct Open {
        bool isObject = false;
        std::vector<std::pair<std::string, Json>> members;
        std::vector<Json> elements;
        std::string pendingKey;
    };

    bool fail(std::string message) {
        // The first message wins, so a later failure cannot hide the cause.
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    bool count() {
        // A container is counted when it opens and not again when it closes, and names are not
        // counted: {"a":[1,2]} makes 4 values. With a limit of 4, a fifth value fails.
        if (++values_ > limits_.maxValues)
            return fail("more than " + std::to_string(limits_.maxValues) + " values in the document");
        return true;
    }

    bool open(bool isObject) {
        if (!count()) return false;
        // Checked before the push, so open_ never exceeds the limit. With maxDepth 1, [1] is read,
        // but [[1]] fails at the inner bracket.
        if (open_.size() >= static_cast<std::size_t>(std::max(limits_.maxDepth, 0)))
            return fail("values nested more than " + std::to_string(limits_.maxDepth) + " deep");
        open_.emplace_back();
        open_.back().isObject = isObject;
        return true;
    }

    bool add(Json value) { return count() && place(std::move(value)); }

    // Puts a finished value into the object or array that holds it, or makes it the root.
    bool place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Open& parent = open_.back();
        if (parent.isObject)
            parent.members.emplace_back(std::move(parent.pendingKey), std::move(value));
        else
            parent.elements.push_back(std::move(value));
        return true;
    }

    // Which members stay: for each name, its last one.
    static std::vector<bool> lastOfEachName(const std::vector<std::pair<std::string, Json>>& members) {
        std::vector<bool> kept(members.size(), true);
        if (members.size() < 2) return kept;
        // At most 28 pairs are compared here, without building a table. A member is dropped as
        // soon as one later member has the same name.
        if (members.size() <= smallObject) {
            for (std::size_t i = 0; i < members.size(); ++i)
                for (std::size_t j = i + 1; j < members.size() && kept[i]; ++j)
                    if (members[i].first == members[j].first) kept[i] = false;
            return kept;
        }
        // The views point into the names in members, which must stay unmoved while this table
        // lives; end_object() moves them only after this function has returned.
        std::unordered_map<std::string_view, std::size_t> last;
        last.reserve(members.size());
        for (std::size_t i = 0; i < members.size(); ++i) {
            const auto [it, inserted] = last.try_emplace(members[i].first, i);
            if (!inserted) {
                // The table holds the latest index for each name, so each repeat drops the one
                // before it: for the same name at 0, 4 and 9, first 0 and then 4 are dropped.
                kept[it->second] = false;
                it->second = i;
            }
        }
        return kept;
    }

    // Up to this many members, names are compared pairwise instead of through a table.
    static constexpr std::size_t smallObject = 8;

    BoundedJsonReader::Limits limits_;
    std::vector<Open> open_;
    std::size_t values_ = 0;
    Json root_;
    std::string error_;
};

} // namespace

Json BoundedJsonReader::read(const char* first, const char* last, const Limits& limits) {
    Builder builder(limits);
    // The true asks for the whole input to be used, so text after the top-level value is an error;
    // the false makes comments an error as well.
    const bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok) throw DecodeError(builder.error().empty() ? std::string("not JSON") : builder.error());
    // The root is taken only after a complete parse, so a partly built value never reaches the
    // caller.
    return builder.takeRoot();
}

} // namespace kalmo
