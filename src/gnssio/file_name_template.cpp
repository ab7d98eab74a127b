#include <string>
#include <string_view>

#include "gnssio/internal.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/text/time_util.hpp"

namespace gnssio::detail {

std::string ExpandFileNameTemplate(std::string_view tmpl, const utils::Time& t) {
    const std::string tokens = utils::ParseTimeFmt(tmpl, t);
    if (tokens.find('%') == std::string::npos) return tokens;
    const utils::Time::Fields f = t.Broken();
    std::string out;
    out.reserve(tokens.size() + 16);
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] != '%' || i + 1 == tokens.size()) {
            out += tokens[i];
            continue;
        }
        const char c = tokens[i + 1];
        switch (c) {
            case 'Y':
                out += utils::Sprintf("%04d", f.year);
                break;
            case 'y':
                out += utils::Sprintf("%02d", f.year % 100);
                break;
            case 'm':
                out += utils::Sprintf("%02d", f.month);
                break;
            case 'd':
                out += utils::Sprintf("%02d", f.day);
                break;
            case 'H':
                out += utils::Sprintf("%02d", f.hour);
                break;
            case 'M':
                out += utils::Sprintf("%02d", f.minute);
                break;
            case 'S':
                out += utils::Sprintf("%02d", f.second);
                break;
            case 'j':
                out += utils::Sprintf("%03d", f.yday);
                break;
            case '%':
                out += '%';
                break;
            default:
                out.append(tokens, i, 2);
                break;
        }
        ++i;
    }
    return out;
}

}  // namespace gnssio::detail
