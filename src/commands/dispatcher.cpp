// Command table: names, argument reading, and where each body runs.
#include "commands/dispatcher.hpp"

#include <new>
#include <string>
#include <unordered_map>

#include "audit/runs/run_record.hpp"
#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "settings/governor.hpp"
#include "core/json_write.hpp"

namespace palvin {
namespace {

using json::Json;
using Body = std::function<CommandValue(CommandContext&, Args&)>;

// The text of every unexpected failure: answer() sends it alone as a JSON string, and
// guarded_reply puts it in an Io AppError, adding the exception's text after a space when there is
// one.
constexpr std::string_view kCommandFailedText = "The command failed unexpectedly.";

// One row of the command table: the name the caller sends, a body that reads its arguments and
// calls into commands::, and the lane it runs on.
struct Command {
  std::string_view name;
  // Null only for get_governor_state, which dispatch_command answers before any body would run.
  Body body;
  // Bodies that wait on remote servers or on the sign-in run on lanes of their own, so that
  // store reads always find a free worker.
  Lane lane = Lane::Store;
};

// DomainLookupOptions: an object of booleans whose absent keys take defaults.
Json read_lookup_options(const Json& v) {
  // Anything but an object is refused; each of the three flags must read as a boolean when
  // present, and the object is returned as it is, so other keys pass through.
  json::expect_object(v, "struct DomainLookupOptions");
  for (const char* key : {"include_signals", "include_full_dns", "include_http"}) {
    if (auto* f = json::optional_field(v, key)) (void)json::read_bool(*f);
  }
  return v;
}

// A function-local static, built on first use; find_command keeps pointers to its rows and
// command_names keeps views of their names, and both stay valid because the vector is never
// changed after it is built.
const std::vector<Command>& table() {
  static const std::vector<Command> kTable = {
      {"get_auth_session", [](CommandContext& c, Args&) { return commands::get_auth_session(c); }, Lane::SignIn},
      {"start_login", [](CommandContext& c, Args&) { return commands::start_login(c); }, Lane::SignIn},
      {"complete_login", [](CommandContext& c, Args&) { return commands::complete_login(c); }, Lane::SignIn},
      {"logout", [](CommandContext& c, Args&) { return commands::logout(c); }, Lane::SignIn},
      {"start_audit",
       [](CommandContext& c, Args& a) {
         // The arguments are read in this order, so url is the first one checked.
         auto url = a.required("url", json::read_string);
         auto mode = a.required("mode", audit::read_audit_mode);
         auto local = a.optional("localApplicable", json::read_bool);
         return commands::start_audit(c, url, mode, local);
       }},
      {"cancel_audit", [](CommandContext& c, Args& a) { return commands::cancel_audit(c, a.required("runId", json::read_i64)); }},
      {"get_run", [](CommandContext& c, Args& a) { return commands::get_run(c, a.required("runId", json::read_i64)); }},
      {"list_runs", [](CommandContext& c, Args& a) { return commands::list_runs(c, a.optional("targetId", json::read_i64)); }},
      {"get_findings", [](CommandContext& c, Args& a) { return commands::get_findings(c, a.required("runId", json::read_i64)); }},
      {"get_page_findings",
       [](CommandContext& c, Args& a) {
         auto run_id = a.required("runId", json::read_i64);
         auto page_id = a.required("pageId", json::read_i64);
         return commands::get_page_findings(c, run_id, page_id);
       }},
      {"get_run_evidence",
       [](CommandContext& c, Args& a) { return commands::get_run_evidence(c, a.required("runId", json::read_i64)); }},
      {"get_run_comparison",
       [](CommandContext& c, Args& a) { return commands::get_run_comparison(c, a.required("runId", json::read_i64)); }},
      {"get_run_pages", [](CommandContext& c, Args& a) { return commands::get_run_pages(c, a.required("runId", json::read_i64)); }},
      {"list_sites", [](CommandContext& c, Args&) { return commands::list_sites(c); }},
      {"list_backlinks",
       [](CommandContext& c, Args& a) { return commands::list_backlinks(c, a.required("targetId", json::read_i64)); }},
      {"check_backlink",
       [](CommandContext& c, Args& a) {
         auto target_id = a.required("targetId", json::read_i64);
         auto source_url = a.required("sourceUrl", json::read_string);
         return commands::check_backlink(c, target_id, source_url);
       },
       Lane::Network},
      {"get_link_insights",
       [](CommandContext& c, Args& a) { return commands::get_link_insights(c, a.required("targetId", json::read_i64)); }},
      {"start_backlink_discovery",
       [](CommandContext& c, Args& a) {
         auto target_id = a.required("targetId", json::read_i64);
         // When maxPages is absent, the limit is left to the body.
         auto max_pages = a.optional("maxPages", json::read_u32);
         return commands::start_backlink_discovery(c, target_id, max_pages);
       },
       Lane::Network},
      {"get_backlink_discovery",
       [](CommandContext& c, Args& a) { return commands::get_backlink_discovery(c, a.required("targetId", json::read_i64)); }},
      {"cancel_backlink_discovery",
       [](CommandContext& c, Args& a) {
         return commands::cancel_backlink_discovery(c, a.required("discoveryId", json::read_i64));
       }},
      {"list_models", [](CommandContext& c, Args&) { return commands::list_models(c); }},
      {"add_model", [](CommandContext& c, Args& a) { return commands::add_model(c, a.required("hfUrl", json::read_string)); }},
      {"remove_model", [](CommandContext& c, Args& a) { return commands::remove_model(c, a.required("modelId", json::read_i64)); }},
      {"select_model", [](CommandContext& c, Args& a) { return commands::select_model(c, a.required("modelId", json::read_i64)); }},
      {"get_settings", [](CommandContext& c, Args&) { return commands::get_settings(c); }},
      {"save_settings",
       [](CommandContext& c, Args& a) { return commands::save_settings(c, a.required("settings", read_settings_to_save)); }},
      {"lookup_domain",
       [](CommandContext& c, Args& a) {
         auto input = a.required("input", json::read_string);
         std::optional<Json> options;
         // The options are copied out of the arguments so that a pointer can be passed; the body
         // gets nullptr when options is absent.
         if (auto o = a.optional("options", read_lookup_options)) options = *o;
         return commands::lookup_domain(c, input, options ? &*options : nullptr);
       },
       Lane::Network},
      {"get_governor_state", nullptr},  // answered on the calling thread
  };
  return kTable;
}

// The name index is built once from the table; if two rows shared a name, emplace would keep the
// first.
const Command* find_command(std::string_view name) {
  static const auto kIndex = [] {
    std::unordered_map<std::string_view, const Command*> m;
    for (const auto& c : table()) m.emplace(c.name, &c);
    return m;
  }();
  auto it = kIndex.find(name);
  return it == kIndex.end() ? nullptr : it->second;
}

// Arguments that fail to parse, or that are not a JSON object, count as no arguments at all: Args
// gets nullptr, and the body's own reads decide what is missing.
CommandReply run_body(CommandContext& core, const Command& cmd, const std::string& args_json) {
  std::optional<Json> parsed;
  {
    auto r = json::parse_document(args_json);
    if (r.ok() && r->is_object()) parsed = std::move(r).value();
  }
  Args args(cmd.name, parsed ? &*parsed : nullptr);
  // guarded_reply turns every error and exception thrown by the body into a reply.
  return guarded_reply([&] { return cmd.body(core, args); });
}

// Runs the body and answers the call exactly once, even when building the reply fails.
void answer(CommandContext& core, const Command& cmd, const std::string& args_json,
            const std::function<void(CommandReply)>& on_done) {
  // The catch covers failures outside guarded_reply, such as parsing or building Args; on_done is
  // called after the try, so an exception it throws is not caught and answered a second time.
  CommandReply reply;
  try {
    reply = run_body(core, cmd, args_json);
  } catch (...) {
    reply = {false, json_quote(std::string(kCommandFailedText))};
  }
  on_done(std::move(reply));
}

}  // namespace

// ArgError is caught first so that its text goes out as a bare JSON string, bad_alloc becomes
// InsufficientResources, and any other std::exception is added to kCommandFailedText, e.g. "The
// command failed unexpectedly. boom".
CommandReply guarded_reply(const std::function<CommandValue()>& body) {
  try {
    CommandValue v = body();
    if (v.ok()) return {true, std::move(v).value()};
    return {false, v.error().to_json()};
  } catch (const ArgError& e) {
    return {false, json_quote(e.what())};
  } catch (const std::bad_alloc&) {
    return {false, AppError::insufficient_resources("Not enough memory to complete the command.").to_json()};
  } catch (const std::exception& e) {
    return {false, AppError::io(std::string(kCommandFailedText) + " " + e.what()).to_json()};
  } catch (...) {
    return {false, AppError::io(std::string(kCommandFailedText)).to_json()};
  }
}

// Built once from the table, so the names come in row order with get_governor_state last.
const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> v;
    for (const auto& c : table()) v.push_back(c.name);
    return v;
  }();
  return kNames;
}

bool dispatch_command(CommandContext& core, std::string_view name, std::string_view args_json,
                      std::function<void(CommandReply)> on_done) {
  // An unknown name is answered at once with a JSON string, and the call returns false; on_done is
  // still called exactly once.
  const Command* cmd = find_command(name);
  if (cmd == nullptr) {
    on_done({false, json_quote("Command " + std::string(name) + " not found")});
    return false;
  }
  // Answered synchronously on the caller's thread from the service configuration, never spawned.
  if (cmd->name == "get_governor_state") {
    on_done({true, serialize_governor_state(governor_snapshot(core.services()))});
    return true;
  }
  // The argument text is copied into a string because the caller's view may not outlive the task;
  // core is captured by reference and must outlive the task, and cmd points into the static table.
  core.runtime().spawn(
      [&core, cmd, args = std::string(args_json), on_done = std::move(on_done)] { answer(core, *cmd, args, on_done); },
      cmd->lane);
  return true;
}

}  // namespace palvin
