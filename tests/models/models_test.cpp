/*
 * Tests the model registry commands and the memory-fit rule behind them. Each `Models` test builds
 * a `Registry`, seeds the `models` table with raw SQL and calls commands by name with JSON
 * arguments. It then compares the reply JSON or reads back the `is_active` column. Failures come
 * back as JSON objects carrying a `type` and usually a `message`. The fit rule is checked
 * directly, without a core.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/json_write.hpp"
#include "models/registry.hpp"
#include "support/core_harness.hpp"

using palvin::CommandReply;
using palvin::ModelFit;
using palvin::testing::CoreHarness;

namespace {

// A core whose available memory the test sets.
struct Registry {
  // Held through a `shared_ptr` so the service lambda and the test share one counter. It starts at
  // 0, which rates any model of nonzero size as Exceeds until a test stores a value.
  std::shared_ptr<std::atomic<std::uint64_t>> memory = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Declared after `memory` on purpose: members are initialized in declaration order, so
  // `services(memory)` receives an already constructed pointer.
  CoreHarness h{services(memory)};

  static palvin::ServiceConfig services(std::shared_ptr<std::atomic<std::uint64_t>> m) {
    palvin::ServiceConfig s;
    // The lambda captures its own copy of the `shared_ptr` and loads on each call, so stores made
    // after construction are seen by the next command.
    s.available_memory = [m] { return m->load(); };
    return s;
  }

  void exec(const std::string& sql) {
    auto guard = h.core().db().lock();
    auto st = guard.conn().exec(sql);
    // In a void helper `ASSERT_TRUE` returns from `exec` only, not from the calling test; the
    // failure is still recorded.
    ASSERT_TRUE(st.ok()) << st.error().display();
  }

  // Inserts a model row; `size` and `tokens` are SQL literals.
  void add(int id, const std::string& name, const std::string& size, const std::string& tokens = "NULL",
           int active = 0) {
    // The arguments are pasted into the SQL unescaped, so `size` and `tokens` may be any SQL
    // expression; for example "'big'" stores text in `size_bytes`.
    exec("INSERT INTO models (id, name, quant, size_bytes, source_url, sha256, tokens_per_sec, is_active) VALUES (" +
         std::to_string(id) + ", '" + name + "', 'Q4_K_M', " + size + ", 'https://huggingface.co/m/" + name +
         ".gguf', 'abc', " + tokens + ", " + std::to_string(active) + ")");
  }

  // "id:active" of every row in id order.
  std::string active_flags() {
    auto guard = h.core().db().lock();
    auto stmt = guard.conn().prepare("SELECT id, is_active FROM models ORDER BY id");
    std::string out;
    while (*stmt->step()) out += std::to_string(stmt->int64(0)) + ":" + std::to_string(stmt->int64(1)) + " ";
    // Each pair is followed by a space, so two rows read "1:1 2:0 " and an empty table reads "".
    return out;
  }

  CommandReply call(const std::string& cmd, const std::string& args = "{}") { return h.call(cmd, args); }
};

// For example, `id_args(2)` gives `{"modelId":2}`.
std::string id_args(std::int64_t id) { return R"({"modelId":)" + std::to_string(id) + "}"; }

const char* const kNotFound = R"({"type":"ModelNotFound"})";

}  // namespace

// Expected rule: the threshold is floor(size × 1.4), saturating at UINT64_MAX. Available memory at
// or above the threshold is Comfortable, at or above the size is Tight, and below the size is
// Exceeds. For size 7 the threshold is 9.8 → 9, so 9 is Comfortable, 8 and 7 are Tight, and 6 is
// Exceeds. For 1<<63 the product overflows, so only UINT64_MAX is Comfortable.
TEST(ModelFitRule, ThresholdIsSizeTimesOnePointFourTruncated) {
  struct Case {
    std::uint64_t size, available;
    ModelFit want;
  };
  const Case cases[] = {
      {3, 4, ModelFit::Comfortable},     {3, 3, ModelFit::Tight},        {3, 2, ModelFit::Exceeds},
      {7, 9, ModelFit::Comfortable},     {7, 8, ModelFit::Tight},        {7, 7, ModelFit::Tight},
      {7, 6, ModelFit::Exceeds},         {1000, 1400, ModelFit::Comfortable}, {1000, 1399, ModelFit::Tight},
      {1000, 1000, ModelFit::Tight},     {1000, 999, ModelFit::Exceeds}, {0, 0, ModelFit::Comfortable},
      // 1.4 times the largest size saturates at the largest threshold.
      {UINT64_MAX, UINT64_MAX, ModelFit::Comfortable}, {UINT64_MAX, UINT64_MAX - 1, ModelFit::Exceeds},
      {1ULL << 63, (1ULL << 63) + 1, ModelFit::Tight}, {1ULL << 63, UINT64_MAX, ModelFit::Comfortable},
  };
  for (const auto& c : cases) {
    // Compares the printed names rather than the enum values, so a failure shows readable text.
    EXPECT_EQ(palvin::model_fit_name(palvin::model_fit(c.size, c.available)), palvin::model_fit_name(c.want))
        << c.size << " in " << c.available;
  }
}

TEST(Models, EmptyRegistry) {
  Registry r;
  EXPECT_EQ(r.call("list_models").json, "[]");
  EXPECT_EQ(r.call("select_model", id_args(1)).json, kNotFound);
  EXPECT_EQ(r.call("remove_model", id_args(1)).json, kNotFound);
}

TEST(Models, ListRatesEveryRowAgainstAvailableMemory) {
  Registry r;
  // With 1000 available: 700 has threshold 980 (Comfortable), 1000 is Tight, 1001 is Exceeds, and
  // 1 has threshold 1 (Comfortable).
  r.memory->store(1000);
  r.add(1, "small", "700");
  r.add(2, "exact", "1000", "12", 1);
  r.add(3, "large", "1001", "7.25");
  // The expected output shows 12 printed as 12.0 and this out-of-range rate reported as null.
  r.add(4, "fast", "1", "1e39");  // beyond a 32-bit float
  CommandReply got = r.call("list_models");
  EXPECT_TRUE(got.ok);
  EXPECT_EQ(got.json,
            R"([{"id":1,"name":"small","quant":"Q4_K_M","size_bytes":700,"source_url":"https://huggingface.co/m/small.gguf","is_active":false,"fit":"Comfortable","tokens_per_sec":null},)"
            R"({"id":2,"name":"exact","quant":"Q4_K_M","size_bytes":1000,"source_url":"https://huggingface.co/m/exact.gguf","is_active":true,"fit":"Tight","tokens_per_sec":12.0},)"
            R"({"id":3,"name":"large","quant":"Q4_K_M","size_bytes":1001,"source_url":"https://huggingface.co/m/large.gguf","is_active":false,"fit":"Exceeds","tokens_per_sec":7.25},)"
            R"({"id":4,"name":"fast","quant":"Q4_K_M","size_bytes":1,"source_url":"https://huggingface.co/m/fast.gguf","is_active":false,"fit":"Comfortable","tokens_per_sec":null}])");
  // With 0 available the 700-byte row, Comfortable above, drops to Exceeds.
  r.memory->store(0);  // read afresh at every call
  EXPECT_NE(r.call("list_models").json.find(R"("name":"small","quant":"Q4_K_M","size_bytes":700,)"
                                            R"("source_url":"https://huggingface.co/m/small.gguf",)"
                                            R"("is_active":false,"fit":"Exceeds")"),
            std::string::npos);
}

TEST(Models, ListFailsWholeOnAColumnOfTheWrongType) {
  struct Case {
    const char* update;
    const char* message;
  };
  const Case cases[] = {
      {"UPDATE models SET size_bytes = 'big' WHERE id = 2", "Invalid column type Text at index: 3, name: size_bytes"},
      {"UPDATE models SET name = X'00' WHERE id = 2", "Invalid column type Blob at index: 1, name: name"},
      {"UPDATE models SET tokens_per_sec = 'fast' WHERE id = 2",
       "Invalid column type Text at index: 6, name: tokens_per_sec"},
      {"UPDATE models SET size_bytes = -5 WHERE id = 2", "Integer -5 out of range at index 3"},
  };
  for (const auto& c : cases) {
    // A fresh registry per case keeps one case's UPDATE from affecting the next.
    Registry r;
    r.add(1, "a", "10");
    r.add(2, "b", "10");
    r.exec(c.update);
    // A single unreadable row fails the whole listing with a Database error. The index in the
    // message follows the column order of the row read: name 1, size_bytes 3, tokens_per_sec 6.
    EXPECT_EQ(r.call("list_models").json,
              std::string(R"({"type":"Database","message":)") + palvin::json_quote(c.message) + "}")
        << c.update;
  }
}

TEST(Models, SelectAllowsTightRefusesExceedsAndKeepsOneActive) {
  Registry r;
  r.add(1, "a", "1000", "NULL", 1);
  r.add(2, "b", "1000");
  // 999 is below the size of 1000, so the fit is Exceeds: the call is refused and the flags are
  // untouched.
  r.memory->store(999);
  EXPECT_EQ(r.call("select_model", id_args(2)).json,
            R"({"type":"InsufficientResources","message":"This model exceeds available memory and cannot be selected."})");
  EXPECT_EQ(r.active_flags(), "1:1 2:0 ");

  r.memory->store(1000);  // size equal to the memory: Tight, selectable
  CommandReply ok = r.call("select_model", id_args(2));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.json, "null");
  EXPECT_EQ(r.active_flags(), "1:0 2:1 ");
  EXPECT_TRUE(r.call("select_model", id_args(2)).ok);  // already active: stays so
  EXPECT_EQ(r.active_flags(), "1:0 2:1 ");
  // Id 3 has no row.
  EXPECT_EQ(r.call("select_model", id_args(3)).json, kNotFound);
}

TEST(Models, SelectLookupFailuresAreModelNotFound) {
  Registry r;
  // Memory is at its maximum so fit cannot be the cause. Unlike listing, a row whose size is text
  // or negative makes select report ModelNotFound, not Database.
  r.memory->store(UINT64_MAX);
  r.add(1, "a", "'big'");
  r.add(2, "b", "-1");
  EXPECT_EQ(r.call("select_model", id_args(1)).json, kNotFound);
  EXPECT_EQ(r.call("select_model", id_args(2)).json, kNotFound);
  EXPECT_EQ(r.active_flags(), "1:0 2:0 ");
}

TEST(Models, FailedSelectLeavesThePreviousModelActive) {
  Registry r;
  r.memory->store(1 << 20);
  r.add(1, "a", "10", "NULL", 1);
  r.add(2, "b", "10");
  // Make the second update fail after the first has run.
  r.exec("CREATE TRIGGER refuse_activation BEFORE UPDATE OF is_active ON models WHEN NEW.is_active = 1 "
         "BEGIN SELECT RAISE(ABORT, 'activation refused'); END");
  // The trigger aborts only the activation of row 2. The expected flags require row 1's
  // deactivation to be undone as well, so both updates must stand or fall together.
  EXPECT_EQ(r.call("select_model", id_args(2)).json, R"({"type":"Database","message":"activation refused"})");
  EXPECT_EQ(r.active_flags(), "1:1 2:0 ");
}

TEST(Models, RemoveRefusesTheActiveModel) {
  Registry r;
  r.memory->store(1 << 20);
  r.add(1, "a", "10", "NULL", 1);
  r.add(2, "b", "10");
  EXPECT_EQ(r.call("remove_model", id_args(1)).json,
            R"({"type":"InsufficientResources","message":"Cannot remove the active model. Select a different model first."})");
  // Refusing removal of the active row leaves the flags as they were.
  EXPECT_EQ(r.active_flags(), "1:1 2:0 ");
  ASSERT_TRUE(r.call("select_model", id_args(2)).ok);
  CommandReply removed = r.call("remove_model", id_args(1));
  EXPECT_TRUE(removed.ok);
  EXPECT_EQ(removed.json, "null");
  // Only row 2 remains, and it keeps its active flag.
  EXPECT_EQ(r.active_flags(), "2:1 ");
  EXPECT_EQ(r.call("remove_model", id_args(1)).json, kNotFound);
  // Every `is_active` becomes text; removal then treats row 2 as not found rather than as active.
  r.exec("UPDATE models SET is_active = 'yes'");
  EXPECT_EQ(r.call("remove_model", id_args(2)).json, kNotFound);
}

// The checks run in order. First a parse failure, whose message is the raw input. Then the host
// must equal huggingface.co after lower-casing. Then the path must end in lower-case ".gguf" with
// no query or fragment. A URL that passes all three reaches the download step, which answers with
// an Inference error.
TEST(Models, AddModelChecksTheAddressInOrder) {
  const std::string host_refusal =
      R"({"type":"InvalidUrl","message":"Only URLs on huggingface.co are accepted."})";
  const std::string gguf_refusal =
      R"({"type":"InvalidUrl","message":"URL must point directly to a .gguf file."})";
  const std::string passes = R"({"type":"Inference","message":"Model download pipeline not yet implemented"})";
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"not a url", R"({"type":"InvalidUrl","message":"not a url"})"},
      {"huggingface.co/m/x.gguf", R"({"type":"InvalidUrl","message":"huggingface.co/m/x.gguf"})"},
      {"", R"({"type":"InvalidUrl","message":""})"},
      {"https://example.com/m/x.gguf", host_refusal},
      {"https://cdn.huggingface.co/m/x.gguf", host_refusal},
      {"https://huggingface.co.evil.test/m/x.gguf", host_refusal},
      {"mailto:someone@huggingface.co.gguf", host_refusal},  // no host at all
      {"https://huggingface.co/m/x.GGUF", gguf_refusal},
      {"https://huggingface.co/m/x.gguf?download=true", gguf_refusal},
      {"https://huggingface.co/m/x.gguf#top", gguf_refusal},
      {"https://huggingface.co/m/x.bin", gguf_refusal},
      {"https://huggingface.co/m/x.gguf", passes},
      {"http://HuggingFace.CO:8080/m/x.gguf", passes},  // host compared after lower-casing; port and scheme free
  };
  // One registry serves all cases; the final listing shows that no attempt inserted a row.
  Registry r;
  for (const auto& c : cases) {
    CommandReply got = r.call("add_model", R"({"hfUrl":)" + palvin::json_quote(c.url) + "}");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.json, c.want) << c.url;
  }
  EXPECT_EQ(r.call("list_models").json, "[]");
}

// A wrongly typed argument is refused before the command runs. It comes back as a bare JSON string
// naming the argument and command, not as a typed error object.
TEST(Models, ArgumentsAreRefusedBeforeTheBody) {
  Registry r;
  EXPECT_EQ(r.call("select_model", R"({"modelId":"1"})").json,
            R"("invalid args `modelId` for command `select_model`: invalid type: string \"1\", expected i64")");
  EXPECT_EQ(r.call("add_model", R"({"hfUrl":5})").json,
            R"("invalid args `hfUrl` for command `add_model`: invalid type: integer `5`, expected a string")");
}
