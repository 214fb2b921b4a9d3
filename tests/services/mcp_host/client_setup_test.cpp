// The bridge's entry in AI-client configurations, against fixture home folders: what is kept, how the file
// is written (0600, a new file renamed into place, a link left a link), the shapes refused, the tokens made
// and replaced, the Claude Code instances and the bridge search.
#include "services/mcp_host/client_setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "database/mcp_token_store.hpp"
#include "platform/crypto.hpp"
#include "services/app_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace tz::mcp {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;

// Binary mode keeps the bytes as they are on disk, which the equality checks rely on. A file that
// cannot be opened gives an empty string, because the stream iterators meet their end at once.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file and makes its parent folders first. The stream is a temporary, so it is
// closed and flushed before chmod runs, and chmod sets the mode exactly, whatever the umask or the
// mode of an earlier file.
void spit(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// Follows links, so for a link it describes the target. The struct starts zeroed and the call's
// result is not looked at: a missing path shows up as mode 0 and inode 0.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

// Points both HOME and XDG_CONFIG_HOME into one temporary folder, so that the client files looked
// up through them are fixtures. Tests place files under home(), run setup() and compare the bytes
// on disk and the token rows with what they were before.
class ClientSetupTest : public ::testing::Test {
 protected:
  ClientSetupTest()
      : home_env_("HOME", home_.path().c_str()),
        config_env_("XDG_CONFIG_HOME", (home_.path() / "cfg").c_str()) {}

  // The data folder goes in as a successful Result. The entry's endpoint path is expected under
  // this same folder, as mcp-rpc.json.
  Result<SetupResult> setup(SetupInput in) {
    return setup_mcp_for_client(*f.state, Result<fs::path>(f.data_dir()), in);
  }
  // Names the client and leaves scope, paths and token name unset, so a test fills in only the
  // field it is about.
  static SetupInput input(std::string client) {
    SetupInput in;
    in.client = std::move(client);
    return in;
  }
  // Reads the rows anew at each call, so a list kept from before a setup can be compared with one
  // taken after it.
  std::vector<McpTokenInfo> tokens() { return list_mcp_tokens(f.state->db).value(); }
  fs::path home() const { return home_.path(); }

  // Declaration order matters: members are built from top to bottom, so the folder must exist
  // before the two environment entries read its path, and the state is built with both already in
  // place. Destruction runs the other way.
  testing::TempDir home_;
  ScopedEnv home_env_;
  ScopedEnv config_env_;
  testing::StateFixture f;
};

// One starting file and what must be left of it. The tail also picks the kind of check: with a
// tail the surrounding bytes are compared, without one the whole text must be the pretty form.
struct FileCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* kept;    // a key path that must survive, "" for none
  const char* tail;    // what must still end the file, byte for byte; "" for a file written whole
};

class ClientFileShapes : public ClientSetupTest, public ::testing::WithParamInterface<FileCase> {};

// Runs one Cursor setup over each starting file, then checks three things in turn: the text around
// the entry, the entry's own shape, and that the token written in the file is the one the database
// knows.
TEST_P(ClientFileShapes, SetupWritesTheEntryAndKeepsTheRest) {
  const auto& c = GetParam();
  const fs::path file = home() / ".cursor" / "mcp.json";
  // With no starting text even the .cursor folder is absent, so setup has to make it as well.
  if (c.before) spit(file, c.before);
  auto r = setup(input("cursor"));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->config_path, file.string());
  EXPECT_EQ(r->token_name, "Cursor");
  // Files made by spit start as 0644 here, so 0600 shows that setup tightened an existing file and
  // did not carry its old mode over.
  EXPECT_EQ(stat_of(file).st_mode & 0777, 0600u);
  const std::string text = slurp(file);
  EXPECT_NE(text.back(), '\n');
  const json doc = json::parse(text);
  if (*c.tail) {
    // Only our entry is written, on one line as the file is: the user's own bytes before and after it stay.
    const std::string before = c.before;
    // The quoted key and its colon are 13 characters; the 14th is the opening brace. For the first
    // tail case the head is therefore {"zeta":1,"mcpServers":{ and whatever follows it lies inside
    // the servers object.
    const std::string head = before.substr(0, before.find("\"mcpServers\":") + 14);
    EXPECT_TRUE(text.starts_with(head)) << text;
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
    // The entry must stand in its compact form, as dump() without an indent prints it, because the
    // files with a tail are one-line files.
    EXPECT_NE(text.find("\"tessaly-comic\":" + doc["mcpServers"]["tessaly-comic"].dump()), std::string::npos)
        << text;
    // A server already there stays first and the new entry is appended after it with a comma, so
    // the order of the user's servers does not change.
    if (before.find("other") != std::string::npos) {
      EXPECT_TRUE(text.starts_with(head + R"("other":{"command":"x"},"tessaly-comic":)")) << text;
    }
  } else {
    // Parsing and printing again with an indent of two must give the same text. The json type
    // sorts its keys, which makes this a check of key order too.
    EXPECT_EQ(text, doc.dump(2));  // pretty, keys in byte order
  }
  const json& entry = doc["mcpServers"]["tessaly-comic"];
  // Exactly command and env. In the replaced case the old entry also had args and an env key A, so
  // this count and the one for env below show that nothing of it was merged in.
  ASSERT_EQ(entry.size(), 2u);
  const fs::path bridge = entry["command"].get<std::string>();
  EXPECT_EQ(bridge.filename(), "tessaly-comic-mcp");
  EXPECT_EQ(entry["env"].size(), 2u);
  EXPECT_EQ(entry["env"]["TESSALYCOMIC_RPC_ENDPOINT"], (f.data_dir() / "mcp-rpc.json").string());
  // The file holds the token in plain form, while the database lookup takes its SHA-256 in hex.
  // Hashing the file's text and finding the row proves that the two belong together.
  const std::string token = entry["env"]["TESSALYCOMIC_TOKEN"];
  auto listed = tokens();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, r->token_id);
  auto found = find_active_mcp_token(f.state->db, crypto::sha256_hex(token));
  // Two layers: the outer result fails when the query fails, the inner value is empty when no
  // active token has this hash.
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "Cursor");
  if (*c.kept) {
    EXPECT_TRUE(doc.contains(json::json_pointer(c.kept))) << c.kept;
  }
}

// A file of nothing but JSON whitespace is treated like a missing one and written whole. The last
// argument turns each case's name into the test name, so names must be plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, ClientFileShapes,
    ::testing::Values(
        FileCase{"Missing", nullptr, "", ""}, FileCase{"Blank", " \n\t ", "", ""},
        FileCase{"OtherServersAndKeys",
                 R"({"zeta":1,"mcpServers":{"other":{"command":"x"}},"alpha":{"b":2}})",
                 "/mcpServers/other/command", R"(,"alpha":{"b":2}})"},
        FileCase{
            "OldEntryReplacedWhole",
            R"({"mcpServers":{"tessaly-comic":{"command":"old","args":["-x"],"env":{"A":"1"}}},"k":true})",
            "/k", R"(,"k":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

// For each starting file, adds the entry, compares the full text with one built by hand, then
// takes the entry out and compares again. Whole-text equality is what catches a reformat, which a
// comparison of parsed values would miss.
TEST_F(ClientSetupTest, AClaudeConfigKeepsEveryByteOutsideTheServersValue) {
  // A Claude Code file as it writes it: insertion order, two spaces, a nested "mcpServers" of a project
  // (not the one the user scope means), escapes and text that a reformat would change.
  const std::string head =
      "{\n  \"numStartups\": 7,\n  \"projects\": {\n    \"/a\": {\n      \"mcpServers\": {\"p\": 1},\n"
      "      \"history\": [{\"display\": \"雪夜 \\u96ea \\\"}{\\\\\", \"n\": 1.50}]\n    }\n  },\n  ";
  // The last two characters, a newline and the closing brace, are cut off in the case without
  // servers, since a new member has to go in between the last old one and that brace.
  const std::string tail = ",\n  \"zeta\": [ 1,2 ]\n}";
  struct Case {
    const char* name;
    std::string before;  // the file
    // The text that must stand unchanged before and after the place of the change; what lies
    // between the two is the part setup may write.
    std::string kept_head, kept_tail;
  };
  // In the repeated case the second key spells its S as an escape, so it is recognised as
  // mcpServers only once decoded, and the spelling itself must survive the edit. Its first twin
  // holds 5, which would be refused if it were the one taken.
  const std::vector<Case> cases = {
      {"servers present", head + "\"mcpServers\": {\"other\": {\"command\": \"x\"}}" + tail,
       head + "\"mcpServers\": ", tail},
      // A repeated key: readers keep the last one, so that is the one changed and the first stays.
      {"servers repeated", head + "\"mcpServers\": 5,\n  \"mcp\\u0053ervers\": {}" + tail,
       head + "\"mcpServers\": 5,\n  \"mcp\\u0053ervers\": ", tail},
      {"servers absent", head + "\"k\": true" + tail, head + "\"k\": true" + tail.substr(0, tail.size() - 2),
       "\n}"},
  };
  const fs::path claude = home() / ".claude.json";
  for (const auto& c : cases) {
    spit(claude, c.before);
    ASSERT_TRUE(setup(input("claude_code"))) << c.name;
    const std::string text = slurp(claude);
    ASSERT_TRUE(text.starts_with(c.kept_head)) << c.name << "\n" << text;
    ASSERT_TRUE(text.ends_with(c.kept_tail)) << c.name << "\n" << text;
    const json doc = json::parse(text);
    // The member of the same name inside the project is deeper in the file and comes first;
    // finding the key by a plain text search would have changed this one.
    EXPECT_EQ(doc["projects"]["/a"]["mcpServers"], json({{"p", 1}})) << c.name;
    const json& servers = doc["mcpServers"];
    EXPECT_TRUE(servers.contains("tessaly-comic")) << c.name;
    if (c.before.find("other") != std::string::npos) {
      EXPECT_EQ(servers["other"]["command"], "x");
    }
    // Only our entry is new: on one line inside a one-line servers value, else pretty and lined up with
    // the member it stands in.
    const json entry = servers["tessaly-comic"];
    if (c.before.find("other") != std::string::npos) {
      // The existing server keeps its spacing, and the new member follows the file in putting a
      // space after its colon, while the value itself is compact.
      EXPECT_EQ(text, c.kept_head + R"({"other": {"command": "x"},"tessaly-comic": )" + entry.dump() + "}" +
                          c.kept_tail);
    } else {
      // dump(2) prints as if the object stood at the left margin. Two more spaces after each
      // newline move it one level in, so the entry's key goes from two spaces to four and the
      // closing brace from none to two.
      std::string value = json{{"tessaly-comic", entry}}.dump(2);
      std::string indented;
      for (char ch : value) {
        indented += ch;
        if (ch == '\n') indented += "  ";
      }
      // Only the case without servers contains "k". There the whole member is new, so the comma,
      // the line break and the key are part of the expected text as well.
      if (c.before.find("\"k\"") != std::string::npos) {
        EXPECT_EQ(text, c.kept_head + ",\n  \"mcpServers\": " + indented + c.kept_tail) << text;
      } else {
        EXPECT_EQ(text, c.kept_head + indented + c.kept_tail) << c.name;
      }
    }
    // Taking the entry out again touches the same bytes only.
    ASSERT_TRUE(remove_mcp_from_client("claude_code")->removed) << c.name;
    const std::string after = slurp(claude);
    EXPECT_TRUE(after.starts_with(c.kept_head) && after.ends_with(c.kept_tail)) << after;
    // Where a servers value was there before, removal restores the file exactly; the repeated case
    // gets its {} back. The file that had none is held only to its head and tail.
    if (c.before.find("\"k\"") == std::string::npos) {
      EXPECT_EQ(after, c.before) << c.name;
    }
    // Indexing a non-const json adds a null for a missing key, and contains() on null is false.
    // The check therefore holds whether the servers object is left empty or is gone.
    EXPECT_FALSE(json::parse(after)["mcpServers"].contains("tessaly-comic")) << c.name;
  }
}

TEST_F(ClientSetupTest, AClaudeConfigBecomesPrivateThroughANewFileAndALinkStaysALink) {
  const fs::path claude = home() / ".claude.json";
  spit(claude, R"({"projects":{"/a":{"history":[1,2,3]}},"numStartups":7})", 0644);
  // The old file still exists while a new one is being written, so the two cannot share an inode.
  // A different number afterwards shows that the name was moved to a new file and the old one was
  // not overwritten in place.
  const auto inode_before = stat_of(claude).st_ino;
  ASSERT_TRUE(setup(input("claude_code")));
  const auto st = stat_of(claude);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(st.st_ino, inode_before);
  const json doc = json::parse(slurp(claude));
  EXPECT_EQ(doc["numStartups"], 7);
  EXPECT_EQ(doc["projects"]["/a"]["history"].size(), 3u);
  // A temporary file forgotten in the folder would show up here. The name cfg is let through
  // because the configuration home lies in this folder too.
  for (const auto& e : fs::directory_iterator(home())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == ".claude.json" || name == "cfg") << "left behind: " << name;
  }

  // Cursor's file kept elsewhere through a link: the target is written, the link stays.
  const fs::path real = home() / "dotfiles" / "cursor-mcp.json";
  spit(real, R"({"mcpServers":{}})");
  // A symlink can only be made in a folder that exists, and spit above made only the target's
  // folder.
  fs::create_directories(home() / ".cursor");
  fs::create_symlink(real, home() / ".cursor" / "mcp.json");
  ASSERT_TRUE(setup(input("cursor")));
  // A rename onto the link's own name would replace the link with a plain file, so the target has
  // to be found first and written in its own folder.
  EXPECT_TRUE(fs::is_symlink(home() / ".cursor" / "mcp.json"));
  EXPECT_TRUE(json::parse(slurp(real))["mcpServers"].contains("tessaly-comic"));
}

TEST_F(ClientSetupTest, FilesThatCannotTakeTheEntryAreRefusedUnchangedAndNoTokenIsMade) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  // Four refusals: a top-level array, a servers value that is not an object, text that does not
  // parse, and a top-level string.
  for (const char* text : {"[1,2]", R"({"mcpServers":"x"})", "{不是 JSON", "\"text\""}) {
    spit(file, text);
    auto r = setup(input("cursor"));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(slurp(file), text);
    EXPECT_TRUE(tokens().empty()) << text;
    // Removal may either fail or report that nothing was removed; both are accepted, as long as
    // the file keeps its bytes.
    auto removed = remove_mcp_from_client("cursor");
    if (removed) {
      EXPECT_FALSE(removed->removed);
    }
    EXPECT_EQ(slurp(file), text);
  }
  spit(file, "[1,2]");
  EXPECT_EQ(setup(input("cursor")).error().display(),
            "参数无效: 配置文件 " + file.string() + " 的顶层不是 JSON 对象，未做改动");
}

// Files made to hurt the reader: each is refused with a text naming its fault, left byte for byte, and no
// token is left behind.
TEST_F(ClientSetupTest, HostileFilesAreRefusedByteForByteWithTheirFault) {
  // Opens and closes the given number of arrays: nest(2) is [[]].
  const auto nest = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  };
  // The NUL case gives its length, 2 + 1 + 4 = 7, because a string built from a bare literal would
  // end at the NUL. Deep nesting is refused outside the servers value too, so the whole document
  // is read. Form feed and the ideographic space are not JSON whitespace, unlike the blank file
  // that setup accepts elsewhere.
  const std::vector<Case> cases = {
      {"deep servers", "{\"mcpServers\":" + nest(20000) + "}", "recursion limit exceeded"},
      {"deep elsewhere", "{\"mcpServers\":{},\"history\":" + nest(20000) + "}", "recursion limit exceeded"},
      {"NUL and junk after the value", std::string("{}\0junk", 7), "trailing characters"},
      {"junk after the value", "{\"mcpServers\":{}} x", "trailing characters"},
      {"a second value", "{} {}", "trailing characters"},
      {"form feed only", "\f", "expected value"},
      {"ideographic space only", "\xE3\x80\x80", "expected value"},
      {"form feed after the value", "{}\f", "trailing characters"},
  };
  const fs::path file = home() / "repo" / ".mcp.json";
  for (const auto& c : cases) {
    spit(file, c.text);
    // Project scope makes the target .mcp.json in the given folder, so these refusals go through a
    // different path choice from the Cursor ones.
    SetupInput in = input("claude_code");
    in.scope = "project";
    in.project_path = (home() / "repo").string();
    auto r = setup(in);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().display().find(c.says), std::string::npos) << c.name << ": " << r.error().display();
    EXPECT_NE(r.error().display().find(file.string()), std::string::npos) << r.error().display();
    EXPECT_EQ(slurp(file), c.text) << c.name;
    EXPECT_TRUE(tokens().empty()) << c.name;
    // The yes-or-no check also has to cope with these files, and answers no where the text cannot
    // be read as JSON.
    EXPECT_FALSE(has_client_mcp_entry(file)) << c.name;
  }
}

// A file within the nesting limit keeps every byte of its deep parts: it grows by the entry alone.
TEST_F(ClientSetupTest, ADeepButReadableFileGrowsOnlyByTheEntry) {
  const fs::path file = home() / ".cursor" / "mcp.json";
  std::string deep;
  // Gives [1,[1, and so on around a 2, 120 arrays deep. With the root, the servers object and the
  // server's own object the file reaches 123 levels, which is still accepted.
  for (int i = 0; i < 120; ++i) deep += "[1,";
  deep += "2" + std::string(120, ']');
  std::string text = "{\n  \"mcpServers\": {\n    \"deep\": {\"args\": " + deep + "}";
  // The current length serves as the key's number. It grows with each round, so no key repeats,
  // and the loop ends once the text has reached 40000 bytes.
  while (text.size() < 40000)
    text += ",\n    \"s" + std::to_string(text.size()) + "\": {\"args\": " + deep + "}";
  text += "\n  }\n}";
  spit(file, text);
  ASSERT_TRUE(setup(input("cursor")));
  const std::string after = slurp(file);
  // Printing the deep arrays again with indents would add far more than this, so the bound fails
  // if anything but the entry is rewritten.
  EXPECT_LT(after.size(), text.size() + 1024);
  // The closing text is six bytes: two newlines, two spaces and two braces. The new entry goes in
  // just before it, so the old text must match up to here.
  const std::size_t cut = text.size() - 6;  // before "\n  }\n}"
  EXPECT_EQ(after.substr(0, cut), text.substr(0, cut));
  EXPECT_TRUE(after.ends_with("\n  }\n}"));
  ASSERT_TRUE(remove_mcp_from_client("cursor")->removed);
  EXPECT_EQ(slurp(file), text);
}

// Follows token rows over several setups: a repeat for one client replaces that client's row,
// another client's row stays, and a refused input leaves the rows alone. Then it checks token
// names and repeated removal.
TEST_F(ClientSetupTest, ASecondSetupReplacesTheTokenOnlyOnceTheNewEntryStands) {
  auto first = setup(input("cursor"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->replaced_count, 0);
  auto other = setup(input("claude_desktop"));
  ASSERT_TRUE(other);
  auto second = setup(input("cursor"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->replaced_count, 1);
  auto listed = tokens();
  // Three setups leave two rows, the second Cursor token and the Claude Desktop one.
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& t : listed) EXPECT_NE(t.id, first->token_id);

  // A bad input changes no token row.
  const auto before = tokens();
  // Four refusals follow: three for Claude Code, changed one field each, and one for a client that
  // is not known. Comparing the ids in order afterwards shows no row added, dropped or replaced.
  std::vector<SetupInput> bad(3, input("claude_code"));
  bad[0].scope = "project";  // no projectPath
  bad[1].scope = "team";
  bad[2].config_path = "~/.claude.json";  // not written as discovered
  bad.push_back(input("vscode"));
  for (const auto& b : bad) EXPECT_FALSE(setup(b)) << b.client << " " << b.scope.value_or("");
  auto after = tokens();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].id, before[k].id);

  SetupInput no_path = input("claude_code");
  no_path.scope = "project";
  EXPECT_EQ(setup(no_path).error().display(), "参数无效: project 作用域必须传 project_path");
  SetupInput named = input("cursor");
  // The name is trimmed at both ends. One that is blank after trimming counts as not given, so the
  // client's label is used.
  named.token_name = "  工作站  ";
  EXPECT_EQ(setup(named)->token_name, "工作站");
  named.token_name = " \t ";
  EXPECT_EQ(setup(named)->token_name, "Cursor");
  EXPECT_EQ(remove_mcp_from_client("cursor")->removed, true);
  // Removing an entry that is already gone is a success that reports false, not an error.
  EXPECT_EQ(remove_mcp_from_client("cursor")->removed, false);
}

TEST_F(ClientSetupTest, OneUnreadableClientFileTellsOnThatClientOnly) {
  ASSERT_TRUE(setup(input("cursor")));
  // Claude Desktop's file is a pipe nobody writes to, Claude Code's is not JSON.
  const fs::path desktop = home() / "cfg" / "Claude" / "claude_desktop_config.json";
  fs::create_directories(desktop.parent_path());
  // Opening a pipe for reading normally blocks until a writer comes. If the status read did so,
  // this test would hang here rather than fail.
  ASSERT_EQ(::mkfifo(desktop.c_str(), 0600), 0);
  spit(home() / ".claude.json", "{不是 JSON");
  auto status = mcp_client_status();
  ASSERT_TRUE(status) << status.error().display();
  ASSERT_EQ(status->size(), 3u);
  EXPECT_FALSE((*status)[0].connected);
  // The failure is kept in the client's own row, next to connected = false, while the call as a
  // whole succeeds.
  ASSERT_TRUE((*status)[0].error);
  EXPECT_FALSE((*status)[1].connected);
  ASSERT_TRUE((*status)[1].error);
  EXPECT_EQ((*status)[2].client, "cursor");
  EXPECT_TRUE((*status)[2].connected);
  EXPECT_FALSE((*status)[2].error);
  nlohmann::ordered_json j = (*status)[2];
  const nlohmann::ordered_json expected = {{"client", "cursor"},
                                           {"label", "Cursor"},
                                           {"connected", true},
                                           {"configPath", (*status)[2].config_path}};
  // Comparing printed text of ordered objects checks the order of the keys too, and that error is
  // left out, not printed as null, when there is none.
  EXPECT_EQ(j.dump(), expected.dump());
  j = (*status)[0];
  EXPECT_TRUE(j.contains("error"));
}

TEST_F(ClientSetupTest, ClaudeCodeInstancesAndProjectScope) {
  for (const char* d : {".claude-instance-10", ".claude-instance-2", ".claude-instance-x",
                        ".claude-instance-007", ".claude-instance-99999999999"})
    fs::create_directories(home() / d);
  // A plain file and, on the next line, a link to a folder bear instance names, yet neither is
  // listed: only real folders count.
  spit(home() / ".claude-instance-3", "");
  fs::create_directory_symlink(home() / ".claude-instance-2", home() / ".claude-instance-5");
  auto targets = discover_claude_targets();
  ASSERT_TRUE(targets);
  std::vector<std::optional<std::uint32_t>> numbers;
  for (const auto& t : *targets) numbers.push_back(t.instance_number);
  // The global target comes first without a number, then the instances by value and not by text,
  // so 2 stands before 10. The name 007 reads as 7, x is no number, and 99999999999 is beyond
  // 4294967295, the largest 32-bit value.
  EXPECT_EQ(numbers, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 2, 7, 10}));
  EXPECT_TRUE((*targets)[0].is_global);

  SetupInput instance = input("claude_code");
  instance.config_path = (home() / ".claude-instance-2" / ".claude.json").string();
  auto r = setup(instance);
  ASSERT_TRUE(r) << r.error().display();
  // Position 1 is instance 2, right after the global target.
  EXPECT_TRUE(discover_claude_targets()->at(1).integrated);
  // The path must match a listed one as text: a trailing slash is enough for a refusal, although
  // the folder before it is the same.
  instance.config_path = *instance.config_path + "/";
  EXPECT_EQ(setup(instance).error().display(),
            "参数无效: 非法的接入目标路径（不在可接入实例列表内）：" + *instance.config_path);

  SetupInput project = input("claude_code");
  project.scope = "project";
  project.project_path = (home() / "repo").string();
  ASSERT_TRUE(setup(project));
  EXPECT_TRUE(has_client_mcp_entry(home() / "repo" / ".mcp.json"));

  auto status = mcp_client_status();
  ASSERT_TRUE(status);
  ASSERT_EQ(status->size(), 3u);
  EXPECT_EQ((*status)[0].client, "claude_desktop");
  EXPECT_EQ((*status)[0].config_path, (home() / "cfg" / "Claude" / "claude_desktop_config.json").string());
  for (const auto& s : *status) EXPECT_FALSE(s.connected) << s.client;  // only instance and project files
}

// A writing-project folder is taken only when it is absolute and outside the data folder (also through a link
// or a folder not made yet); a refused one writes nothing and changes no token.
TEST_F(ClientSetupTest, RelativeFoldersAndTheDataFolderAreRefused) {
  // Makes one token first, so the comparison at the end has a row that a refused call could have
  // replaced.
  ASSERT_TRUE(setup(input("cursor")));
  const auto before = tokens();
  fs::create_directories(home() / "links");
  fs::create_directory_symlink(f.data_dir(), home() / "links" / "data");
  const fs::path data = f.data_dir();
  struct Case {
    std::string folder;
    std::string says;
  };
  // The data folder is reached directly, below itself, by way of its parent with .., and through a
  // link. Folders such as novels or new do not exist yet, so the check has to resolve the part
  // that does and judge the rest from there.
  const std::vector<Case> cases = {
      {"novels/长夜", "写作项目目录必须是绝对路径：novels/长夜"},
      {"./repo", "写作项目目录必须是绝对路径：./repo"},
      {"~/repo", "写作项目目录必须是绝对路径：~/repo"},
      {data.string(), "写作项目目录不能在程序的数据目录内：" + data.string()},
      {(data / "novels" / "长夜").string(), "写作项目目录不能在程序的数据目录内："},
      {(data / ".." / data.filename() / "book").string(), "写作项目目录不能在程序的数据目录内："},
      {(home() / "links" / "data" / "new").string(), "写作项目目录不能在程序的数据目录内："},
  };
  for (const auto& c : cases) {
    SetupInput in = input("claude_code");
    in.scope = "project";
    in.project_path = c.folder;
    auto r = setup(in);
    ASSERT_FALSE(r) << c.folder;
    EXPECT_NE(r.error().display().find(c.says), std::string::npos) << r.error().display();
    EXPECT_FALSE(fs::exists(fs::path(c.folder) / ".mcp.json")) << c.folder;
    // The missing folder must not have been made on the way to the refusal either.
    EXPECT_FALSE(fs::exists(data / "novels")) << c.folder;
  }
  // A relative folder would have been made under the working directory, so that place is checked
  // as well.
  EXPECT_FALSE(fs::exists(fs::current_path() / "novels"));
  auto after = tokens();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].id, before[k].id);
}

// Only the path of the program is given and the program itself is never made, so the search
// depends on the folders around that path and not on the program file.
TEST(BridgeSearchTest, OnlyRunnableFilesCountAndTheFirstByNameWins) {
  testing::TempDir tmp;
  const fs::path app = tmp.path() / "app";
  // Three candidates sort before the right one and must be passed over: a folder, a .d file
  // although it is marked executable, and a file without the executable bit.
  fs::create_directories(app / "binaries" / "tessaly-comic-mcp-0");
  spit(app / "binaries" / "tessaly-comic-mcp-a.d", "deps", 0755);
  spit(app / "binaries" / "tessaly-comic-mcp-b", "not runnable", 0644);
  spit(app / "binaries" / "tessaly-comic-mcp-x86_64-unknown-linux-gnu", "#!/bin/sh\n", 0755);
  const fs::path exe = app / "tz-dev";
  EXPECT_EQ(locate_bridge_binary_from(exe), app / "binaries" / "tessaly-comic-mcp-x86_64-unknown-linux-gnu");
  spit(app / "tessaly-comic-mcp", "#!/bin/sh\n", 0755);
  // The plain name beside the program wins over the still present suffixed file in binaries.
  EXPECT_EQ(locate_bridge_binary_from(exe), app / "tessaly-comic-mcp");
  // A development layout: two levels above the program.
  spit(tmp.path() / "binaries" / "tessaly-comic-mcp-dev", "#!/bin/sh\n", 0755);
  EXPECT_EQ(locate_bridge_binary_from(tmp.path() / "target" / "debug" / "TessalyZoriv"),
            tmp.path() / "binaries" / "tessaly-comic-mcp-dev");
  // Here two levels above the program's folder is a, which has no binaries. The folder that has
  // one is a level higher and is not searched.
  EXPECT_EQ(locate_bridge_binary_from(tmp.path() / "a" / "b" / "c" / "TessalyZoriv"), std::nullopt);
}

TEST(BridgeSearchTest, WhereTheProgramLies) {
  struct Case {
    const char* exe;
    const char* kind;
  };
  // The build folders are recognised whatever their case, as Target/Release shows. A home folder
  // that is not a build tree is neither a build nor an installation, and so is an unknown path,
  // checked after the loop.
  for (const auto& c :
       {Case{"/home/u/src/target/debug/TessalyZoriv", "dev"},
        Case{"/home/u/src/Target/Release/TessalyZoriv", "release"},
        Case{"/usr/bin/TessalyZoriv", "installed"}, Case{"/opt/tz/TessalyZoriv", "installed"},
        Case{"/Applications/TZ/TessalyZoriv", "installed"}, Case{"/home/u/apps/TessalyZoriv", "other"}}) {
    EXPECT_EQ(install_kind(fs::path(c.exe)), c.kind) << c.exe;
  }
  EXPECT_EQ(install_kind(std::nullopt), "other");
  // The test program lies beside the built bridge.
  auto info = resolve_sidecar_info();
  EXPECT_TRUE(info.found);
  EXPECT_EQ(info.entry_name, "tessaly-comic");
  EXPECT_EQ(info.flavor, "prod");
}

}  // namespace
}  // namespace tz::mcp
