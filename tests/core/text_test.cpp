#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace kelvor::text {
namespace {

// Encodes one code point in one to four bytes, independently of the code under test. It does not
// reject surrogates or values above U+10FFFF, so callers pass only valid scalars.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // For U+3000 the top four bits are 3, giving E3, and both lower six-bit groups are zero,
        // giving 80 80.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(WhiteSpace, ExactlyTheUnicodeWhiteSpaceCharactersAreTrimmed) {
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                              0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                              0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char32_t c : white) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(trim(utf8(c) + "key" + utf8(c)), "key") << std::hex << static_cast<unsigned>(c);
    }
    // Look-alikes that are not White_Space: zero-width space, word joiner, BOM, Mongolian vowel separator, NUL.
    const char32_t not_white[] = {0x200B, 0x2060, 0xFEFF, 0x180E, 0x00, 0x1C, 0x1F, 0x2100};
    for (const char32_t c : not_white) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
        // For U+0000 this is a five-byte string with a NUL at each end, so a trim that stopped at
        // NUL would fail here.
        const std::string padded = utf8(c) + "key" + utf8(c);
        EXPECT_EQ(trim(padded), padded) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(WhiteSpace, TrimKeepsInnerSpaceAndHandlesEdges) {
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \t\r\n"), "");
    // E3 80 80 is U+3000, so three bytes must go as one character together with the ASCII space
    // beside it.
    EXPECT_EQ(trim("\xE3\x80\x80 a b \xE3\x80\x80"), "a b");
    EXPECT_EQ(trim("中文"), "中文");
    // Invalid bytes are never taken for white space.
    EXPECT_EQ(trim(" \xFF "), "\xFF");
    // There is no lead byte here for a backward scan to find, and the byte must still be kept.
    EXPECT_EQ(trim("\x80"), "\x80");
}

TEST(ByteLimits, TrimmedLengthIsCountedInUtf8Bytes) {
    struct Case {
        std::string input;
        bool accepted;
    };
    // Both limits are inclusive and apply after trimming: two spaces, seven letters and a line
    // feed are ten bytes but count as seven, so they are refused.
    const Case cases[] = {
        {std::string(7, 'k'), false},
        {std::string(8, 'k'), true},
        {"  " + std::string(7, 'k') + "\n", false},
        {" \n" + std::string(8, 'k') + " \r\n", true},
        {std::string(8192, 'k'), true},
        {std::string(8193, 'k'), false},
        {"\xE3\x80\x80\xE3\x80\x80", false}, // only white space
        {"密钥密", true},                    // three CJK characters are nine bytes
        {"密钥", false},                     // six bytes
    };
    for (const auto& c : cases) {
        const auto result = trimmed_within(c.input, 8, 8192);
        EXPECT_EQ(result.has_value(), c.accepted) << c.input.size() << " bytes";
        if (result) {
            EXPECT_EQ(*result, trim(c.input));
        }
    }
}

TEST(Utf8, DecoderReadsOneCharacterStrictlyAndCoversTheMaximalInvalidSubpart) {
    struct Case {
        std::string bytes;
        char32_t code_point;
        std::size_t length;
        bool valid;
    };
    const Case cases[] = {
        {"A", U'A', 1, true},
        {"\xC3\xA9", U'\u00E9', 2, true},
        {"\xE4\xB8\xAD", U'\u4E2D', 3, true},
        {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true}, // the last code point
        {"\xEF\xBF\xBD", 0xFFFD, 3, true},            // a real U+FFFD is valid
        {"\xC0\xAF", 0xFFFD, 1, false},               // overlong "/", two-byte form
        {"\xE0\x80\xAF", 0xFFFD, 1, false},           // overlong "/", three-byte form
        {"\xF0\x80\x80\xAF", 0xFFFD, 1, false},       // overlong "/", four-byte form
        {"\xED\xA0\x80", 0xFFFD, 1, false},           // U+D800, a surrogate
        {"\xED\xBF\xBF", 0xFFFD, 1, false},           // U+DFFF, a surrogate
        {"\xF4\x90\x80\x80", 0xFFFD, 1, false},       // U+110000, above the last
        {"\xF5\x80\x80\x80", 0xFFFD, 1, false},       // a lead byte past F4
        {"\xE4\xB8", 0xFFFD, 2, false},               // truncated at the end
        {"\xF0\x9F\x98", 0xFFFD, 3, false},           // truncated at the end
        {"\xE4\xB8x", 0xFFFD, 2, false},              // truncated before another character
        {"\x80", 0xFFFD, 1, false},                   // a stray continuation byte
        {"\xFF", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        const Utf8Character decoded = decode_utf8(c.bytes, 0);
        EXPECT_EQ(decoded.code_point, c.code_point) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded.valid, c.valid) << testing::PrintToString(c.bytes);
    }
    // The position is honoured: the same bytes behind a prefix decode alike.
    const Utf8Character after = decode_utf8("ab\xE4\xB8\xAD", 2);
    EXPECT_EQ(after.code_point, U'\u4E2D');
    EXPECT_EQ(after.length, 3u);
}

TEST(Utf8, InvalidPositionNamesTheFirstBadByte) {
    struct Case {
        std::string bytes;
        std::optional<std::size_t> position;
    };
    // The position is where the bad sequence starts, not where decoding gave up. In "abc" E4 B8
    // the input ends after offset 4, yet the answer is 3. ED A0 80 would decode to U+D800.
    const Case cases[] = {
        {"", std::nullopt},
        {"plain ascii", std::nullopt},
        {"中文 ok \xF0\x9F\x98\x80", std::nullopt},
        {"ab\xFF", 2},
        {"a\xC0\xAF", 1},        // overlong "/"
        {"ab\xED\xA0\x80", 2},   // surrogate
        {"\xF4\x90\x80\x80", 0}, // above U+10FFFF
        {"abc\xE4\xB8", 3},      // truncated at the end
        {"x\xE4\x41\x42", 1},    // continuation missing
        {"ok\x80", 2},           // stray continuation byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(invalid_utf8_position(c.bytes), c.position) << c.bytes;
    }
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(utf8_lossy("ok"), "ok");
    // The literals are split because b is a hex digit and would be read as part of the \xFF
    // escape.
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // A truncated three-byte sequence is one replacement, not two.
    EXPECT_EQ(utf8_lossy("\xE4\xB8"
                         "x"),
              "\xEF\xBF\xBD"
              "x");
    // C0 can never begin a valid sequence, so it is replaced alone and AF is then a stray byte:
    // two replacements, unlike E4 B8 above.
    EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(invalid_utf8_position(utf8_lossy("\xF0\x9F\x98 tail \xFF")), std::nullopt);
}

TEST(Utf8, FromUtf16PairsSurrogatesAndReplacesUnpairedOnes) {
    EXPECT_EQ(utf8_from_utf16(u"gateway"), "gateway");
    EXPECT_EQ(utf8_from_utf16(u"密钥é"), "密钥é");
    // In UTF-16 this is the pair D83D DD11, which must become one four-byte sequence rather than
    // two three-byte ones.
    EXPECT_EQ(utf8_from_utf16(u"\U0001F511"), "\xF0\x9F\x94\x91");
    EXPECT_EQ(utf8_from_utf16(std::u16string{u'a', 0xD800, u'b'}), "a\xEF\xBF\xBD"
                                                                   "b");
    // A low surrogate before a high one is no pair, so each is replaced separately.
    EXPECT_EQ(utf8_from_utf16(std::u16string{0xDC00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, ScalarsAreCountedAndCutWithoutSplittingCharacters) {
    // Six scalars in 13 bytes: 1+1+3+3+4+1. Cutting after three scalars therefore keeps five
    // bytes.
    const std::string mixed = "ab中文😀z";
    EXPECT_EQ(scalar_count(mixed), 6u);
    EXPECT_EQ(first_scalars(mixed, 3), "ab中");
    EXPECT_EQ(first_scalars(mixed, 5), "ab中文😀");
    EXPECT_EQ(first_scalars(mixed, 6), mixed);
    EXPECT_EQ(first_scalars(mixed, 100), mixed);
    EXPECT_EQ(first_scalars(mixed, 0), "");
    const std::string long_line(300, 'v');
    EXPECT_EQ(first_scalars(long_line, 120).size(), 120u);
}

TEST(Lines, SplitDropsOneCarriageReturnBeforeEachLineFeed) {
    using Lines = std::vector<std::string_view>;
    // A line feed ends a line rather than separating two, so empty text has no lines and a final
    // line feed adds none.
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("a"), Lines{"a"});
    EXPECT_EQ(split_lines("a\n"), Lines{"a"});
    EXPECT_EQ(split_lines("a\r\nb\r\n\nc"), (Lines{"a", "b", "", "c"}));
    // Only the carriage return directly before a line feed goes. The first line keeps its other
    // one, and the last keeps its own because no line feed follows.
    EXPECT_EQ(split_lines("a\r\r\nb\r"), (Lines{"a\r", "b\r"}));
    EXPECT_EQ(split_lines("\n\n"), (Lines{"", ""}));
}

TEST(Controls, EveryC0ControlCountsAndNothingElse) {
    // The count starts at NUL, so the character is added as a one-character string; a literal
    // would end there.
    for (int c = 0; c < 0x20; ++c) {
        EXPECT_TRUE(text::holds_control("ab" + std::string(1, static_cast<char>(c)) + "cd")) << c;
    }
    // DEL (7F) and the no-break space lie outside the range and do not count.
    EXPECT_FALSE(text::holds_control("sk-abc DEF~\x7f\u4e2d\u00a0"));
    EXPECT_FALSE(text::holds_control(""));
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_TRUE(equals_ignore_ascii_case("Authorization", "AUTHORIZATION"));
    EXPECT_TRUE(equals_ignore_ascii_case("X-OpenAI-Actor-Authorization", "x-openai-actor-authorization"));
    EXPECT_FALSE(equals_ignore_ascii_case("authorization ", "authorization"));
    EXPECT_EQ(ascii_lower(".CMD"), ".cmd");
    // Both bytes of Ä are above 7F and must pass through unchanged.
    EXPECT_EQ(ascii_lower("Ä"), "Ä");
}

// What a hostile relay, a file name or a system's error text could hold, and what a message shows.
TEST(OutsideText, ControlsAreReplacedLineBreaksFoldedAndBadBytesMended) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string shown;
    };
    const Case cases[] = {
        {"余额不足", "余额不足"},
        {"密钥 sk-…已停用（请联系管理员）", "密钥 sk-…已停用（请联系管理员）"},
        {"\x1B]0;pwned\x07title", fffd + "]0;pwned" + fffd + "title"}, // window title (OSC … BEL)
        {"\x1B[2Jcleared", fffd + "[2Jcleared"},                       // clear screen
        {"\x1B[31mred\x1B[0m", fffd + "[31mred" + fffd + "[0m"},       // colours
        {"\xC2\x9B"
         "2J",
         fffd + "2J"}, // C1 CSI
        {std::string("a\x7F"
                     "b\tc\0"
                     "d",
                     7),
         "a" + fffd + "b" + fffd + "c" + fffd + "d"}, // DEL, tab, NUL
        {"first\r\nsecond\rthird\nfourth", "first second third fourth"},
        {"a\n\n\r\nb", "a b"},                              // one space for a run
        {"\r\n  lead and trail  \n", "  lead and trail  "}, // no space at the ends
        {"a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9"
         "d\x0B"
         "e\x0C"
         "f",
         "a b c d e f"}, // NEL, LS, PS, VT, FF
        {"\xE2\x80\xAE"
         "gnp.exe\xE2\x80\xAC",
         fffd + "gnp.exe" + fffd}, // RLO … PDF
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
         fffd + fffd + fffd + fffd + fffd + fffd + fffd},
        {"\xE2\x80\x8F"
         "ok",
         "\xE2\x80\x8F"
         "ok"}, // a plain RLM mark stays
        {"bad\xFF\xFE"
         "utf\xE4\xB8",
         "bad" + fffd + fffd + "utf" + fffd}, // invalid and cut sequences
        {"\xED\xA0\x80", fffd + fffd + fffd}, // an encoded surrogate
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_outside_text(c.input), c.shown) << testing::PrintToString(c.input);
    }
}

TEST(OutsideText, ALongTextIsCutAtACharacterWithAnEllipsis) {
    const std::string ellipsis = "\xE2\x80\xA6";
    EXPECT_EQ(clean_outside_text(std::string(300, 'x')), std::string(300, 'x'));
    EXPECT_EQ(clean_outside_text(std::string(301, 'x')), std::string(299, 'x') + ellipsis);

    // Counted in characters: 400 three-byte characters keep 299 of them whole.
    std::string chinese;
    for (int i = 0; i < 400; ++i) {
        chinese += "错";
    }
    const std::string cut = clean_outside_text(chinese);
    EXPECT_EQ(scalar_count(cut), 300u);
    EXPECT_EQ(invalid_utf8_position(cut), std::nullopt);
    EXPECT_TRUE(cut.ends_with("错" + ellipsis));

    // The limit counts what is shown: a replaced control is one character, folded breaks one space.
    EXPECT_EQ(clean_outside_text("ab\r\n\r\ncd", 4), "ab " + ellipsis);
    EXPECT_EQ(clean_outside_text("\x1B\x1B\x1B", 2), "\xEF\xBF\xBD" + ellipsis);
    EXPECT_EQ(clean_outside_text("abc", 0), "");

    // Gigabytes of text are not walked to the end once the limit is reached; this finishes at once.
    EXPECT_EQ(scalar_count(clean_outside_text(std::string(8u << 20, '\n') + std::string(8u << 20, 'y'))), 300u);
}

TEST(OutsideText, AMessageKeepsItsOwnLinesAndIsBounded) {
    EXPECT_EQ(clean_message("Pi 安装失败：npm ERR! 404\nnpm ERR! \x1B[31mnot found\x1B[0m\r\n\n"),
              "Pi 安装失败：npm ERR! 404\nnpm ERR! \xEF\xBF\xBD[31mnot found\xEF\xBF\xBD[0m");
    EXPECT_EQ(clean_message("one\rline"), "one line");
    EXPECT_EQ(clean_message(std::string(5000, 'z')), std::string(message_max_chars - 1, 'z') + "\xE2\x80\xA6");
}

} // namespace
} // namespace kelvor::text
