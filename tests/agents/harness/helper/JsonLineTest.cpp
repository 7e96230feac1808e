// The quick reading of a stream's event lines against Qt's own parser: what
// it reads is what the parser reads, what it cannot read surely it leaves to
// the parser, and no line the parser refuses is read at all. The text the
// helper writes back reads as it was.
#include "JsonLine.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <array>

using nemba::agent::JsonLine;

namespace {

constexpr JsonLine::Wanted wanted[] = {{{}, "error"}, {{}, "done"}, {"message", "thinking"}, {"message", "content"}};

// What Qt's parser makes of a wanted member.
JsonLine::Value reference(const QJsonObject &line, const JsonLine::Wanted &member, QByteArray &text)
{
    QJsonObject object = line;
    if (!member.within.isEmpty()) {
        const QJsonValue within = line.value(QLatin1String(member.within));
        object = within.toObject();
    }
    const QJsonValue value = object.value(QLatin1String(member.name));
    using Kind = JsonLine::Kind;
    switch (value.type()) {
    case QJsonValue::Undefined: return {Kind::missing, {}};
    case QJsonValue::Null: return {Kind::null, {}};
    case QJsonValue::Bool: return {value.toBool() ? Kind::trueValue : Kind::falseValue, {}};
    case QJsonValue::Double: return {Kind::number, {}};
    case QJsonValue::Array: return {Kind::array, {}};
    case QJsonValue::Object: return {Kind::object, {}};
    case QJsonValue::String: text = value.toString().toUtf8(); return {Kind::string, text};
    }
    return {};
}

} // namespace

TEST(JsonLine, ReadsWhatQtsParserReadsAndLeavesWhatItCannotReadSurely)
{
    struct Case
    {
        const char *name;
        QByteArray line;
        // Read here (else left to the full parser).
        bool read;
    };
    const QByteArray nested40 = QByteArray(40, '[') + QByteArray(40, ']');
    const Case cases[] = {
        {"a token", R"({"model":"gemma4:12b","created_at":"2026-01-01T00:00:00Z","message":{"role":"assistant","content":"Rain"},"done":false})", true},
        {"escapes", R"({"message":{"content":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20AC\u0000"}})", true},
        {"a surrogate pair", R"({"message":{"content":"sun \ud83c\udf24 \uD83D\uDE00"}})", true},
        {"UTF-8 as it is", "{\"message\":{\"content\":\"\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad \xf0\x9f\x8c\xa4\"}}", true},
        {"thinking", R"({"message":{"role":"assistant","content":"","thinking":"Hm"},"done":false})", true},
        {"spacing and order", "\t { \"done\" : false ,\"images\" :null, \"message\"\n:\r{ \"content\" : \"a\" } }\r", true},
        {"members around it", R"({"x":{"message":{"content":"no"}},"message":{"tool_calls":[{"a":[1,2.5,-0,true,null,{}]}],"content":"yes"},"y":[]})", true},
        {"message not an object", R"({"message":"x","done":false})", true},
        {"content not a string", R"({"message":{"content":5,"thinking":null}})", true},
        {"the last line", R"({"message":{"content":""},"done":true,"done_reason":"stop","eval_count":12})", true},
        {"an error", R"({"error":"model 'x' not found"})", true},
        {"nothing", "{}", true},
        // Valid, but left.
        {"content twice", R"({"message":{"content":"a","content":"b"}})", false},
        {"message twice", R"({"message":{"content":"a"},"message":{"thinking":"b"}})", false},
        {"done twice", R"({"done":false,"done":true})", false},
        {"a key with an escape", R"({"message":{"con\u0074ent":"a"}})", false},
        {"an exponent", R"({"eval_count":1e3,"message":{"content":"a"}})", false},
        {"a lone high surrogate", R"({"message":{"content":"\ud83c"}})", false},
        {"a lone low surrogate", R"({"message":{"content":"\udf24x"}})", false},
        {"deep nesting", "{\"x\":" + nested40 + ",\"message\":{\"content\":\"a\"}}", false},
        {"an array", R"([{"message":{"content":"a"}}])", false},
        // Not JSON: the parser refuses these, so nothing may be read.
        {"cut off", R"({"message":{"content":"a"})", false},
        {"a trailing comma", R"({"message":{"content":"a"},})", false},
        {"after the object", R"({"message":{"content":"a"}} x)", false},
        {"a leading zero", R"({"n":01,"message":{"content":"a"}})", false},
        {"a bare point", R"({"n":1.,"message":{"content":"a"}})", false},
        {"a misspelt word", R"({"done":flase,"message":{"content":"a"}})", false},
        {"a control character", "{\"message\":{\"content\":\"a\tb\"}}", false},
        {"an unknown escape", R"({"message":{"content":"a\x41"}})", false},
        {"a short escape", R"({"message":{"content":"\u12"}})", false},
        {"a lone continuation byte", "{\"message\":{\"content\":\"\x80\"}}", false},
        {"an overlong form", "{\"message\":{\"content\":\"\xc0\xaf\"}}", false},
        {"an encoded surrogate", "{\"message\":{\"content\":\"\xed\xa0\x80\"}}", false},
        {"past U+10FFFF", "{\"message\":{\"content\":\"\xf4\x90\x80\x80\"}}", false},
        {"UTF-8 cut short", "{\"message\":{\"content\":\"\xe2\x82\"}}", false},
        {"single quotes", R"({'message':{'content':'a'}})", false},
        {"empty", "", false},
    };
    JsonLine reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<JsonLine::Value, std::size(wanted)> values;
        const bool read = reader.read(c.line, wanted, values);
        EXPECT_EQ(read, c.read);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(c.line, &error);
        if (!read)
            continue;
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "read a line Qt refuses: " << error.errorString().toStdString();
        for (std::size_t i = 0; i < std::size(wanted); ++i) {
            QByteArray text;
            const JsonLine::Value expected = reference(document.object(), wanted[i], text);
            EXPECT_EQ(int(values[i].kind), int(expected.kind)) << wanted[i].name.toByteArray().toStdString();
            EXPECT_EQ(values[i].text.toByteArray(), expected.text.toByteArray()) << wanted[i].name.toByteArray().toStdString();
        }
    }
}

TEST(JsonLine, TextWrittenAsAJsonStringReadsBackAsItWas)
{
    QByteArray controls;
    for (char c = 0; c < 0x20; ++c)
        controls += c;
    for (const QByteArray &text : {QByteArray("plain"), QByteArray("\"quoted\" and \\back\\slashed/"), controls,
                                   QByteArray("\x7f del"), QByteArray("caf\xc3\xa9 \xe2\x80\x9csun\xe2\x80\x9d \xf0\x9f\x8c\xa4"),
                                   QByteArray("\xe2\x80\xa8line\xe2\x80\xa9"), QByteArray()}) {
        QByteArray line = R"({"delta":")";
        nemba::agent::appendJsonString(line, text);
        line += R"("})";
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_EQ(object.value("delta").toString().toUtf8(), text) << line.toStdString();
    }
}
