#include <string>

#include "gnssio/internal.hpp"

namespace gnssio::detail {

namespace {
struct TooDeep {};
}  // namespace

utils::Result<nlohmann::json> ParseJsonBounded(std::string_view text) {
    try {
        auto j =
            nlohmann::json::parse(text.begin(), text.end(),
                                  [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                      if (depth > kMaxJsonDepth) throw TooDeep{};
                                      return true;
                                  });
        return {std::move(j), {}};
    } catch (const TooDeep&) {
        return {{}, utils::Errorf("JSON嵌套超过%d层", kMaxJsonDepth)};
    } catch (const std::exception& e) {
        return {{}, utils::Error(e.what())};
    }
}

std::string DumpJson(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace gnssio::detail
