// Store reads beside a write: while a write transaction is held open on the writer, every
// read command answers, from the last commit; once the write commits, the next read sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "audit/seed.hpp"
#include "support/core_harness.hpp"

namespace palvin::testing {
namespace {

// Only catches a read that waits for the write to end (it would wait for ever here).
constexpr std::chrono::seconds kHangGuard{20};

std::future<CommandReply> send(CoreHarness& h, const std::string& cmd, const std::string& args) {
  auto done = std::make_shared<std::promise<CommandReply>>();
  auto f = done->get_future();
  h.core().dispatch(cmd, args, [done](CommandReply r) { done->set_value(std::move(r)); });
  return f;
}

struct ReadCase {
  const char* command;
  std::string args;
  const char* committed;  // in the answer before the write commits, gone after
  const char* written;    // the write's own text: absent before the commit, present after
};

TEST(StoreReads, AnswerFromTheLastCommitWhileAWriteIsOpen) {
  CoreHarness h;
  SeedDb seed(h.core().db());
  const auto t = seed.target("https://a.test/");
  const auto run = seed.run(t, "done", R"({"SiteCrawl":{"max_pages":50}})");
  seed.exec("UPDATE runs SET score_seo = 70, score_aeo = 60, score_overall = 66 WHERE id = " + std::to_string(run));
  seed.exec("INSERT INTO pages (run_id, url, external_links) VALUES (" + std::to_string(run) + ", 'https://a.test/', 7)");
  seed.exec("INSERT INTO findings (run_id, page_id, category, severity, code, title, detail) VALUES (" +
            std::to_string(run) + ", 1, 'Seo', 'Warning', 'OLD_CODE', 't', 'd')");
  seed.exec("INSERT INTO backlinks (target_id, source_url, status) VALUES (" + std::to_string(t) +
            ", 'https://old.test/', 'live')");
  const std::string run_arg = R"({"runId":)" + std::to_string(run) + "}";
  const std::string target_arg = R"({"targetId":)" + std::to_string(t) + "}";
  const ReadCase cases[] = {
      {"get_settings", "{}", R"("max_pages":1000)", R"("max_pages":77)"},
      {"list_runs", "{}", R"("status":"Done")", R"("status":"Cancelled")"},
      {"get_run", run_arg, R"("status":"Done")", R"("status":"Cancelled")"},
      {"get_findings", run_arg, "OLD_CODE", "NEW_CODE"},
      {"get_run_pages", run_arg, R"("external_links":7)", R"("external_links":8)"},
      {"list_sites", "{}", "https://a.test/", "https://b.test/"},
      {"list_backlinks", target_arg, "https://old.test/", "https://new.test/"},
  };

  auto settings = h.call("get_settings");
  ASSERT_TRUE(settings.ok) << settings.json;
  std::string changed = settings.json;
  changed.replace(changed.find(R"("max_pages":1000)"), 16, R"("max_pages":77)");

  {
    auto writer = h.core().db().lock();
    ASSERT_TRUE(writer->exec("BEGIN").ok());
    auto save = writer->prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('app_settings', ?1)");
    ASSERT_TRUE(save.ok());
    ASSERT_TRUE(save->bind(1, changed).run().ok());
    for (const char* sql : {
             "UPDATE runs SET status = 'cancelled'",
             "UPDATE findings SET code = 'NEW_CODE'",
             "UPDATE pages SET external_links = 8",
             "UPDATE targets SET root_url = 'https://b.test/'",
             "UPDATE backlinks SET source_url = 'https://new.test/'",
         }) {
      ASSERT_TRUE(writer->exec(sql).ok()) << sql;
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command);
      auto f = send(h, c.command, c.args);
      ASSERT_EQ(f.wait_for(kHangGuard), std::future_status::ready) << "the read waited for the open write";
      const CommandReply r = f.get();
      ASSERT_TRUE(r.ok) << r.json;
      EXPECT_NE(r.json.find(c.committed), std::string::npos) << r.json;
      EXPECT_EQ(r.json.find(c.written), std::string::npos) << r.json;
    }
    ASSERT_TRUE(writer->exec("COMMIT").ok());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const CommandReply r = h.call(c.command, c.args);
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_NE(r.json.find(c.written), std::string::npos) << r.json;
    EXPECT_EQ(r.json.find(c.committed), std::string::npos) << r.json;
  }
}

// The reads run on connections that refuse writes, so a write sent there by mistake fails
// instead of racing the writer.
TEST(StoreReads, ReadConnectionsRefuseWrites) {
  CoreHarness h;
  auto reader = h.core().db().read();
  EXPECT_FALSE(reader->exec("INSERT INTO targets (root_url) VALUES ('https://a.test/')").ok());
  auto stmt = reader->prepare("SELECT COUNT(*) FROM targets");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE(stmt->step_row().ok());
  EXPECT_EQ(stmt->int64(0), 0);
}

}  // namespace
}  // namespace palvin::testing
