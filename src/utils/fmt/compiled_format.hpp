// A format text read once. Report lines are printed millions of times with a handful of fixed
// formats; CompiledFormat splits such a text into literal pieces and conversions when it is made
// (usually as a static const), so that printing only copies the pieces and converts the values.
// The output is byte for byte what Sprintf gives for the same format and arguments, wrong
// arguments and their "%!d(string=x)" markers included:
//
//   static const utils::CompiledFormat kLine("[%s]msgid:%d, between:%.2f");
//   kLine.Append(out, id, msgid, seconds);
//
// The common conversions (%d and %v of integers, %s and %v of texts, %f of doubles, with width,
// precision, '-' and '0') are done here; any other one, and any format using argument indexes or
// '*', is handed to the general engine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/fmt/fmt.hpp"

namespace utils {

class CompiledFormat {
public:
    explicit CompiledFormat(std::string_view format);

    std::string_view Text() const { return text_; }

    template <class... A>
    void Append(std::string& out, const A&... args) const {
        if constexpr (sizeof...(A) == 0) {
            AppendV(out, {});
        } else {
            const FmtArg packed[] = {MakeFmtArg(args)...};
            AppendV(out, packed);
        }
    }
    template <class... A>
    std::string Format(const A&... args) const {
        std::string out;
        Append(out, args...);
        return out;
    }
    void AppendV(std::string& out, std::span<const FmtArg> args) const;

private:
    struct Piece {
        uint32_t at = 0;  // the piece's bytes in text_: a literal, or a conversion from its '%'
        uint32_t len = 0;
        bool literal = true;
        char verb = 0;
        bool minus = false;
        bool zero = false;
        bool other_flags = false;  // '#', '+' or ' ': left to the general engine
        bool wid_present = false;
        bool prec_present = false;
        int wid = 0;
        int prec = 0;
    };

    void convert(std::string& out, const Piece& p, const FmtArg& a) const;

    std::string text_;
    std::vector<Piece> pieces_;
    size_t conversions_ = 0;
    bool general_ = false;  // the whole text goes to the general engine
};

}  // namespace utils
