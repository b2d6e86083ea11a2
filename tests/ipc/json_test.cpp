/*
 * Checks JSON writing and reading for records and enums that are described by tables. The small
 * types below are listed field by field with macros, and those tables then drive both directions.
 * Values go out through to_json and come back either through Value::parse and from_value, or
 * through from_text, which works on the text itself and adds line and column to its errors. Error
 * messages are compared in full in most cases, so their wording counts as part of the behaviour.
 */
#include "ipc/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

enum class Mode { HttpsToken, SshAgent, SshKey };

// Three required strings and one optional: enough to tell a missing key that is an error from one
// that is accepted. Its table names it ProfileInput, and error messages use that name.
struct Input {
  std::string name;
  std::string git_name;
  std::string git_email;
  std::optional<std::string> workspace_path;
};

// The two optional strings have the same type but are listed differently in the table: an empty
// remote_url is written as null, while an empty integration_id leaves its key out.
struct Row {
  std::string id;
  std::optional<std::string> remote_url;
  int64_t last_opened = 0;
  bool is_open = false;
  float ratio = 0;
  double weight = 0;
  std::vector<std::string> tags;
  Mode mode = Mode::HttpsToken;
  std::optional<std::string> integration_id;
};

// Unsigned and signed 32-bit fields give the range checks something to overflow, and the vector of
// records lets errors arise one level down.
struct Counts {
  uint32_t count = 0;
  int32_t delta = 0;
  std::vector<Input> inputs;
};

// The JSON key is a C++ keyword and can't name a member, so the table maps text to it.
struct Template {
  std::string text;
};

}  // namespace

// The order of entries in these tables matters. It sets the order in which keys are written, which
// missing field is reported first, and which array position fills which member. Reordering a table
// therefore changes output and messages even if the struct stays as it is.
SAROVEL_ENUM(Mode, {Mode::HttpsToken, "https_token"}, {Mode::SshAgent, "ssh_agent"},
             {Mode::SshKey, "ssh_key"})
SAROVEL_RECORD_NAMED(Input, "ProfileInput", SAROVEL_FIELD(name), SAROVEL_FIELD(git_name),
                     SAROVEL_FIELD(git_email), SAROVEL_FIELD(workspace_path))
SAROVEL_RECORD(Row, SAROVEL_FIELD(id), SAROVEL_FIELD(remote_url), SAROVEL_FIELD(last_opened),
               SAROVEL_FIELD(is_open), SAROVEL_FIELD(ratio), SAROVEL_FIELD(weight),
               SAROVEL_FIELD(tags), SAROVEL_FIELD(mode), SAROVEL_FIELD_OMIT(integration_id))
SAROVEL_RECORD(Counts, SAROVEL_FIELD(count), SAROVEL_FIELD(delta), SAROVEL_FIELD(inputs))
SAROVEL_RECORD(Template, SAROVEL_FIELD_AS(text, "template"))

namespace sarovel::json {
namespace {

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The one-byte strings with an explicit length matter for the zero byte, since building from a
  // plain literal would stop at it and test an empty string. In the repairs, a cut-off sequence
  // such as e2 82 gives one replacement character, while the three bytes of a surrogate half give
  // three.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\nb", "\"a\\nb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {std::string("\x01", 1), "\"\\u0001\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\x1f", "\"\\u001f\""},
      {"\b\t\f\r", "\"\\b\\t\\f\\r\""},
      {"a/b", "\"a/b\""},
      {"\x7f", "\"\x7f\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      // Invalid UTF-8 is repaired, never passed through.
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"\xc3", "\"\xef\xbf\xbd\""},
      {"\xe2\x82x", "\"\xef\xbf\xbdx\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate half
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.in), c.out) << c.in;
}

// Long plain runs are copied a word at a time: a character that needs escaping or repairing is
// found wherever it falls in a word, and at the last bytes that make no whole word.
TEST(JsonWriter, EscapesFoundAtEveryPlaceInALongText) {
  const std::pair<std::string, std::string> marks[] = {
      {"\"", "\\\""},         {"\\", "\\\\"},   {"\n", "\\n"},
      {std::string("\0", 1), "\\u0000"}, {"\x1f", "\\u001f"}, {"\x7f", "\x7f"},
      {" ", " "},               {"\xc3\xa9", "\xc3\xa9"}, {"\xff", "\xef\xbf\xbd"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, {"\xe2\x82", "\xef\xbf\xbd"},
  };
  for (const auto& [mark, written] : marks)
    for (size_t before = 0; before < 20; ++before) {
      // Head and tail together make 19 bytes, so the mark visits offsets 0 to 19 while the text
      // length stays fixed for that mark. At 0 it opens the text and at 19 it ends it with an
      // empty tail. The tilde can't continue a UTF-8 sequence, so a cut-off mark stays cut off.
      const std::string head(before, 'a'), tail(19 - before, '~');
      EXPECT_EQ(to_json(head + mark + tail), "\"" + head + written + tail + "\"")
          << before << " bytes before " << testing::PrintToString(mark);
    }
}

// Names are matched to what the page was shown, so the text that repair_utf8 gives is exactly the
// string a reply carries, and repairing it again changes nothing.
TEST(JsonWriter, RepairedTextIsWhatAReplyCarries) {
  for (std::string in : {"plain", "caf\xc3\xa9", "bad\xff", "\xc3", "\xe2\x82x", "x\xe2\x82.txt",
                         "\xed\xa0\x80", "\xf0\x9f\x98", "\xf4\x90\x80\x80", "\xc0\xaf",
                         "caf\xe9.txt", "d\xe9j\xe0/f", "\xef\xbf\xbd real"}) {
    // Writing the repaired string must give the same JSON as writing the raw one, and a second
    // repair must be a no-op. The last input already holds a real replacement character, which
    // must pass through unchanged.
    std::string fixed = repair_utf8(in);
    EXPECT_EQ(to_json(fixed), to_json(in)) << in;
    EXPECT_EQ(repair_utf8(fixed), fixed) << in;
  }
}

TEST(JsonWriter, Numbers) {
  EXPECT_EQ(to_json(int64_t{-1}), "-1");
  EXPECT_EQ(to_json(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_json(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_json(uint32_t{0}), "0");
  EXPECT_EQ(to_json(true), "true");

  struct FCase {
    float in;
    std::string out;
  };
  // Whole numbers keep a trailing .0 in plain notation, so 1.0 doesn't turn into an integer, but
  // the exponent form has neither .0 nor a plus sign: 1e20.
  const FCase floats[] = {
      {0.5f, "0.5"},       {1.0f, "1.0"},           {0.1f, "0.1"},  // not 0.10000000149011612
      {-2.0f, "-2.0"},     {0.0f, "0.0"},           {1e20f, "1e20"},
      {1.5e-7f, "1.5e-7"}, {123456.0f, "123456.0"}, {0.001f, "0.001"},
  };
  for (const auto& c : floats) EXPECT_EQ(to_json(c.in), c.out) << c.in;
  // JSON has no spelling for NaN or infinity, so null takes their place.
  EXPECT_EQ(to_json(std::numeric_limits<float>::quiet_NaN()), "null");
  EXPECT_EQ(to_json(std::numeric_limits<float>::infinity()), "null");

  EXPECT_EQ(to_json(0.1), "0.1");
  EXPECT_EQ(to_json(3.0), "3.0");
  EXPECT_EQ(to_json(1e21), "1e21");
  // Large doubles switch to the exponent form, as 1e16 does here, while a small one such as
  // 0.00001 is still written out.
  EXPECT_EQ(to_json(1e16), "1e16");
  EXPECT_EQ(to_json(1234.5), "1234.5");
  EXPECT_EQ(to_json(0.00001), "0.00001");
  EXPECT_EQ(to_json(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonWriter, RecordsInTableOrderWithNullsAndOmissions) {
  // Aggregate initialisation follows member order, so the first nullopt is remote_url and the last
  // is integration_id. The first appears as null in the expected text and the second doesn't
  // appear.
  Row r{"r1", std::nullopt, 1700000000, true, 0.25f, 2.0, {}, Mode::SshKey, std::nullopt};
  EXPECT_EQ(
      to_json(r),
      R"({"id":"r1","remote_url":null,"last_opened":1700000000,"is_open":true,"ratio":0.25,"weight":2.0,)"
      R"("tags":[],"mode":"ssh_key"})");
  r.integration_id = "i1";
  r.tags = {"a", "b"};
  EXPECT_EQ(
      to_json(r),
      R"({"id":"r1","remote_url":null,"last_opened":1700000000,"is_open":true,"ratio":0.25,"weight":2.0,)"
      R"("tags":["a","b"],"mode":"ssh_key","integration_id":"i1"})");
  EXPECT_EQ(to_json(std::vector<Row>{}), "[]");
  EXPECT_EQ(to_json(std::optional<Row>{}), "null");
  EXPECT_EQ(to_json(Template{"x"}), R"({"template":"x"})");
}

TEST(JsonReader, ObjectForm) {
  // Keys may come in any order, the unknown key is ignored, and the absent workspace_path is
  // accepted because it is optional.
  auto ok =
      from_value<Input>(Value::parse(R"({"git_email":"e","name":"n","git_name":"g","extra":5})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->name, "n");
  EXPECT_FALSE(ok->workspace_path.has_value());

  // An explicit null reads the same as an absent key for an optional field; for a required one it
  // is a type error, as the cases below show.
  auto null_opt = from_value<Input>(
      Value::parse(R"({"name":"n","git_name":"g","git_email":"e","workspace_path":null})"));
  ASSERT_TRUE(null_opt.ok());
  EXPECT_FALSE(null_opt->workspace_path.has_value());

  struct Case {
    const char* in;
    const char* message;
  };
  // In the case with three wrong types, git_email sorts before name and workspace_path, so its 3
  // is reported although it stands last in the text.
  const Case cases[] = {
      // The first missing key in table order, once every present key has read.
      {R"({"git_email":"e"})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `git_name`"},
      // Several ill-typed keys: the first in byte order is reported.
      {R"({"workspace_path":1,"name":2,"git_email":3})",
       "invalid type: integer `3`, expected a string"},
      {R"({"name":null,"git_name":"g","git_email":"e"})", "invalid type: null, expected a string"},
      {R"({"name":true,"git_name":"g","git_email":"e"})",
       "invalid type: boolean `true`, expected a string"},
      {R"({"name":[],"git_name":"g","git_email":"e"})",
       "invalid type: sequence, expected a string"},
      {R"({"name":{},"git_name":"g","git_email":"e"})", "invalid type: map, expected a string"},
      {R"({"name":1.5,"git_name":"g","git_email":"e"})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"("just text")", "invalid type: string \"just text\", expected struct ProfileInput"},
      {R"(7)", "invalid type: integer `7`, expected struct ProfileInput"},
      {R"(null)", "invalid type: null, expected struct ProfileInput"},
      // A key that differs in case is not the key.
      {R"({"Name":"n","git_name":"g","git_email":"e"})", "missing field `name`"},
  };
  for (const auto& c : cases) {
    auto r = from_value<Input>(Value::parse(c.in));
    // This must stop the test on success, since the next line reads an error that only a failed
    // result holds.
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.message) << c.in;
  }
}

TEST(JsonReader, ArrayForm) {
  // An array fills the fields by position in table order, and the null here stands for
  // workspace_path.
  auto ok = from_value<Input>(Value::parse(R"(["n","g","e",null])"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->git_email, "e");
  struct Case {
    const char* in;
    const char* message;
  };
  // Unlike in the object form, an optional field can't be left off: three elements fail even
  // though only workspace_path is lacking. Too many elements get a different message from too few.
  const Case cases[] = {
      {R"(["n","g","e"])", "invalid length 3, expected struct ProfileInput with 4 elements"},
      {R"([])", "invalid length 0, expected struct ProfileInput with 4 elements"},
      {R"(["n","g","e",null,1])", "invalid length 5, expected fewer elements in array"},
      {R"(["n",1,"e",null])", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = from_value<Input>(Value::parse(c.in));
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.message) << c.in;
  }
}

TEST(JsonReader, IntegersEnumsAndNesting) {
  struct Case {
    const char* in;
    const char* message;
  };
  // The limits are tested one step outside: 4294967296 is 2^32 and 2147483648 is 2^31, each one
  // more than its type can hold. Numbers aren't converted, so 1.0 is refused for an integer field
  // even though its value is whole. An error inside a nested record is passed up as it is, without
  // a path.
  const Case cases[] = {
      {R"({"count":-1,"delta":0,"inputs":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"count":4294967296,"delta":0,"inputs":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"count":1,"delta":2147483648,"inputs":[]})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"count":1.0,"delta":0,"inputs":[]})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"count":"1","delta":0,"inputs":[]})", "invalid type: string \"1\", expected u32"},
      {R"({"count":1,"delta":0,"inputs":{}})", "invalid type: map, expected a sequence"},
      {R"({"count":1,"delta":0,"inputs":[{"name":"n"}]})", "missing field `git_name`"},
  };
  for (const auto& c : cases) {
    auto r = from_value<Counts>(Value::parse(c.in));
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error(), c.message) << c.in;
  }
  // The largest u32 and the smallest i32 must still be accepted, which pins the range checks from
  // the inside.
  auto good =
      from_value<Counts>(Value::parse(R"({"count":4294967295,"delta":-2147483648,"inputs":[]})"));
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good->count, 4294967295u);

  EXPECT_EQ(from_value<Mode>(Value("ssh_agent")).value(), Mode::SshAgent);
  // Variant names match exactly, including case, and the message lists the accepted names in table
  // order. A value that isn't a string gets a type error naming the enum instead.
  EXPECT_EQ(from_value<Mode>(Value("SSH_AGENT")).error(),
            "unknown variant `SSH_AGENT`, expected one of `https_token`, `ssh_agent`, `ssh_key`");
  EXPECT_EQ(from_value<Mode>(Value(3)).error(), "invalid type: integer `3`, expected enum Mode");
}

TEST(JsonReader, FromTextReportsPositionsAndDuplicates) {
  auto dup =
      from_text<Input>("{\"name\":\"a\",\"git_name\":\"g\",\"name\":\"b\",\"git_email\":\"e\"}");
  ASSERT_FALSE(dup.ok());
  // rfind with start 0 can match only at the beginning, so this is a prefix test that leaves the
  // position after the message open.
  EXPECT_EQ(dup.error().rfind("duplicate field `name`", 0), 0u) << dup.error();

  // A key the record does not have may repeat.
  EXPECT_TRUE(from_text<Input>(R"({"x":1,"x":2,"name":"a","git_name":"g","git_email":"e"})").ok());

  auto typed =
      from_text<Input>("{\n  \"name\": 5,\n  \"git_name\": \"g\",\n  \"git_email\": \"e\"\n}");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error(), "invalid type: integer `5`, expected a string at line 2 column 11");

  auto missing = from_text<Input>("{\"name\":\"a\"}");
  ASSERT_FALSE(missing.ok());
  // A missing field is known only when the object ends, so the position is the closing brace, the
  // twelfth character.
  EXPECT_EQ(missing.error(), "missing field `git_name` at line 1 column 12");

  auto syntax = from_text<Input>("{\"name\": ");
  ASSERT_FALSE(syntax.ok());
  // Only the position part is required here, so the parser's own description of the syntax error
  // may change.
  EXPECT_NE(syntax.error().find(" at line 1 column "), std::string::npos) << syntax.error();

  // Round trip of what the writer made.
  Counts c{7, -3, {{"n", "g", "e", "/w"}}};
  auto back = from_text<Counts>(to_json(c));
  ASSERT_TRUE(back.ok()) << back.error();
  // The structs define no equality, so the two values are compared through their JSON, which
  // covers the negative number and the nested record with its optional path.
  EXPECT_EQ(to_json(*back), to_json(c));
}

}  // namespace
}  // namespace sarovel::json
