/*
 * Exercises the server-list path from fetched bytes to UI state. unwrap_document turns a page,
 * either plain text carrying the plain marker or hex between the start and end markers, into a GBK
 * document or a failure value. parse_server_list reads that document into optional settings, an
 * upgrade list, server groups and a flat tree list. apply_server_list then merges the result into
 * a ServerListState and an UpgradeList. Inputs are built from UTF-8 literals converted to GBK, so
 * raw double-byte sequences can be spliced in. Later tests cover the size caps, the refresh
 * decision and HandOverSlot, which passes one document between threads by generation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <thread>

#include "base/container.h"
#include "base/operator_constants.h"
#include "base/text_codecs.h"
#include "serverlist/server_list.h"

namespace postern {
namespace {

// Every non-ASCII literal goes through here, so the parser always sees GBK bytes rather than the
// UTF-8 of this source file.
GbkString gbk(std::string_view utf8) {
  return utf8_to_gbk(Utf8View(utf8));
}

// A document from UTF-8 lines, joined with CR LF as operators write them.
GbkString document(std::initializer_list<std::string_view> lines) {
  GbkString text;
  // The last line also gets a CR LF, so each document ends with a line break.
  for (std::string_view line : lines) text += gbk(line) + "\r\n";
  return text;
}

// --- Unwrapping ------------------------------------------------------------------------------

TEST(UnwrapDocument, PlainDocumentsAreTakenAsTheyAre) {
  // The marker stands alone, sits inside a comment line after a section, or follows text with no
  // line break before it. Each of these is expected back byte for byte.
  const GbkString marker = to_string(server_list_plain_marker());
  for (const GbkString& text : {marker, "[Setup]\r\n;" + marker + "\r\n1=a|b|c|d|7000|0",
                                "no line end before the marker" + marker}) {
    UnwrapResult result = unwrap_document(as_bytes(text));
    ASSERT_TRUE(result.ok()) << text;
    EXPECT_EQ(result.document, text);
  }
  // A marked document unwraps to itself, and marking twice equals marking once, so the marker is
  // not added a second time.
  EXPECT_EQ(unwrap_document(as_bytes(mark_plain_document("[Setup]"))).document,
            mark_plain_document("[Setup]"));
  EXPECT_EQ(mark_plain_document(mark_plain_document("x")), mark_plain_document("x"));
}

TEST(UnwrapDocument, WrappedPagesGiveTheirDocumentInEitherCase) {
  const GbkString text =
      document({"[Setup]", "客户服务=http://kf", "1,2=东区|东一|主|10.0.0.1|7000|0"});
  // The slice below assumes the page starts with the start marker, so the hex runs from the
  // marker's length up to the end marker.
  const GbkString page = wrap_document(text);
  const GbkString start = to_string(server_list_start_marker());
  const GbkString end = to_string(server_list_end_marker());
  const std::size_t first = start.size();
  const GbkString hex = page.substr(first, page.find(end) - first);
  // wrap_document writes uppercase digits only, which makes the lowercase and mixed variants below
  // real changes of case.
  ASSERT_EQ(hex.find_first_not_of("0123456789ABCDEF"), GbkString::npos);

  GbkString lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  GbkString mixed = hex;
  // Even positions take the lowercase digit and odd positions keep the uppercase one, so a pair
  // such as "AB" becomes "aB". This checks that the case of each nibble is read on its own.
  for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = lower[i];
  for (const GbkString& digits : {hex, lower, mixed}) {
    // The markers sit inside surrounding HTML, so unwrapping has to find them within other text
    // rather than at the page edges.
    const GbkString html = "<html><body>" + start + digits + end + "</body></html>";
    UnwrapResult result = unwrap_document(as_bytes(html));
    ASSERT_TRUE(result.ok()) << server_list_failure_text(result.failure);
    EXPECT_EQ(result.document, text);
  }
}

TEST(UnwrapDocument, FailuresAreValues) {
  const GbkString start = to_string(server_list_start_marker());
  const GbkString end = to_string(server_list_end_marker());
  // Lowercase hex, high nibble first: byte 0x3A gives "3a".
  auto hex_of = [](ByteView bytes) {
    GbkString out;
    for (std::uint8_t b : bytes) {
      out += "0123456789abcdef"[b >> 4];
      out += "0123456789abcdef"[b & 15];
    }
    return out;
  };
  const GbkString good_hex = hex_of(pack_container(as_bytes(GbkString("1=a|b|c|d|1|0"))));
  Bytes over_cap = pack_container(as_bytes(GbkString("small")));
  // The claim is one byte over the cap. It is written into bytes 4 to 7, least significant byte
  // first, which this test treats as the container's length field, while the payload stays only
  // "small".
  const std::uint32_t claim = static_cast<std::uint32_t>(kServerListMaxDocument) + 1;
  for (int i = 0; i < 4; ++i)
    over_cap[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(claim >> (8 * i));

  // Missing or reversed markers give no_markers. An odd digit count, a non-hex character or a line
  // break inside the hex gives bad_hex. An empty, unpacked or empty-payload container gives
  // bad_container, and the oversized length claim gives too_large.
  const std::vector<std::pair<GbkString, ServerListFailure>> cases = {
      {"", ServerListFailure::no_markers},
      {"[Setup]\r\n1=a|b|c|d|7000|0", ServerListFailure::no_markers},
      {start + good_hex, ServerListFailure::no_markers},
      {good_hex + end, ServerListFailure::no_markers},
      {end + good_hex + start, ServerListFailure::no_markers},
      {start + good_hex.substr(1) + end, ServerListFailure::bad_hex},
      {start + good_hex.substr(0, 10) + "g" + good_hex.substr(11) + end,
       ServerListFailure::bad_hex},
      {start + good_hex.substr(0, 10) + "\r\n" + good_hex.substr(10) + end,
       ServerListFailure::bad_hex},
      {start + end, ServerListFailure::bad_container},
      {start + hex_of(as_bytes(GbkString("not a container"))) + end,
       ServerListFailure::bad_container},
      {start + hex_of(pack_container({})) + end, ServerListFailure::bad_container},
      {start + hex_of(over_cap) + end, ServerListFailure::too_large},
  };
  for (const auto& [bytes, failure] : cases) {
    UnwrapResult result = unwrap_document(as_bytes(bytes));
    EXPECT_EQ(result.failure, failure) << bytes;
    // Every failure leaves the document empty, so a caller cannot use a partial result.
    EXPECT_TRUE(result.document.empty());
  }
  // The same good_hex between the markers succeeds, so each case above fails only because of the
  // change it makes.
  EXPECT_TRUE(unwrap_document(as_bytes(start + good_hex + end)).ok());
}

TEST(UnwrapDocument, DocumentsOverTheCapAreRefused) {
  GbkString text = mark_plain_document("");
  // The text, marker included, is exactly kServerListMaxDocument bytes long and is accepted. The
  // cap is inclusive, and one more byte below gives too_large.
  text.resize(kServerListMaxDocument, ';');
  EXPECT_TRUE(unwrap_document(as_bytes(text)).ok());
  text += ';';
  EXPECT_EQ(unwrap_document(as_bytes(text)).failure, ServerListFailure::too_large);
}

TEST(ScrambleRequest, IsItsOwnInverseAndHidesEveryByte) {
  const Bytes path = to_bytes("/list/game1.txt");
  // The length is kept and every byte of this path changes. Applying the function twice restores
  // the input.
  const Bytes scrambled = scramble_request(path);
  ASSERT_EQ(scrambled.size(), path.size());
  for (std::size_t i = 0; i < path.size(); ++i) EXPECT_NE(scrambled[i], path[i]);
  EXPECT_EQ(scramble_request(scrambled), path);
}

TEST(OperatorConstants, ServerListValuesAreUsable) {
  const Bytes plain = server_list_plain_marker();
  const Bytes start = server_list_start_marker();
  const Bytes end = server_list_end_marker();
  EXPECT_EQ(server_list_frame_key().size(), 8u);
  for (const Bytes& marker : {plain, start, end}) {
    // Markers are at least 8 bytes long. Each must contain a character outside hex, or it could
    // appear inside a wrapped page's digits.
    ASSERT_GE(marker.size(), 8u);
    // A marker made only of hexadecimal digits could turn up inside a wrapped page.
    EXPECT_NE(to_string(marker).find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  }
  EXPECT_NE(plain, start);
  EXPECT_NE(plain, end);
  EXPECT_NE(start, end);
}

// --- Settings and the upgrade list -------------------------------------------------------------

TEST(ParseServerList, SetupKeysAndTheirDefaults) {
  const ServerListSettings defaults;
  EXPECT_EQ(defaults.customer_service, "");
  EXPECT_EQ(defaults.refresh_seconds, 0);
  EXPECT_EQ(defaults.auto_refresh, 0);
  EXPECT_EQ(defaults.use_own_key, "0");
  EXPECT_EQ(defaults.item_source_colour1, "-1");
  EXPECT_EQ(defaults.item_source_colour2, "-1");
  EXPECT_EQ(defaults.key, "");

  ServerListSettings all;
  all.customer_service = "http://kf.example/?a=1";
  all.refresh_seconds = 30;
  all.auto_refresh = 1;
  all.use_own_key = "1";
  all.item_source_colour1 = "250";
  all.item_source_colour2 = "251";
  all.key = gbk("钥匙");

  struct Case {
    GbkString text;
    ServerListSettings expected;
  };
  // First case: spaces around the key are trimmed. The value may contain "=", as in "?a=1", and
  // the later "Key" line does not replace the first key. In the remaining cases, lowercase
  // "[setup]" counts as the header, and keys in other sections or after the next header are
  // ignored. A "[setup]" inside a comment counts but opens no usable keys. Numbers take leading
  // digits, so "45s" gives 45 and "yes" gives 0.
  const std::vector<Case> cases = {
      {document({"[Setup]", "客户服务 = http://kf.example/?a=1", "刷新速度=30", "自动刷新=1",
                 "使用自己的KEY=1", "物品来源颜色1=250", "物品来源颜色2=251", "key=钥匙",
                 "Key=second occurrence"}),
       all},
      {document({"[setup]"}), defaults},
      {document({"[Other]", "刷新速度=30", "[SETUP]", "x=1", "[Next]", "自动刷新=1"}), defaults},
      // One "[setup]" that is not a section header still counts; the keys keep their defaults.
      {document({"; see [setup] below", "[Main]", "刷新速度=30"}), defaults},
      {document({"[Setup]", "刷新速度=45s", "自动刷新=yes"}),
       [] {
         ServerListSettings s;
         s.refresh_seconds = 45;
         return s;
       }()},
  };
  for (const Case& c : cases) {
    ServerListResult result = parse_server_list(c.text, true);
    ASSERT_TRUE(result.settings.has_value()) << c.text;
    EXPECT_EQ(*result.settings, c.expected) << c.text;
  }
}

// Two setup headers, or none, give no settings. The [Upgrade] line is then ignored as well, while
// servers are still read.
TEST(ParseServerList, WithoutExactlyOneSetupThePreviousSettingsStay) {
  ServerListState state;
  state.settings.customer_service = "http://before";
  state.settings.auto_refresh = 1;
  UpgradeList upgrades = {
      UpgradeEntry{UpgradeKind::module_component, "old", "old.dat", "0", "http://old"}};

  for (const GbkString& text :
       {document({"[Setup]", "客户服务=http://after", "[Upgrade]", "1=3 Data a.wil 00 http://u",
                  "[setup]", "1,2=东区|东一|主|10.0.0.1|7000|0"}),
        document(
            {"[Upgrade]", "1=3 Data a.wil 00 http://u", "1,2=东区|东一|主|10.0.0.1|7000|0"})}) {
    ServerListResult result = parse_server_list(text, true);
    EXPECT_FALSE(result.settings.has_value());
    EXPECT_TRUE(result.upgrade_list.empty());
    ASSERT_EQ(result.groups.size(), 1u);

    ServerListState applied = state;
    UpgradeList applied_upgrades = upgrades;
    // Applying a result without settings keeps the old settings, but the list-sourced upgrade
    // entries are replaced by its empty list.
    apply_server_list(std::move(result), applied, applied_upgrades);
    EXPECT_EQ(applied.settings, state.settings);
    EXPECT_TRUE(applied_upgrades.empty());
    EXPECT_EQ(applied.tree_list.size(), 2u);
  }

  // With settings present, the whole struct is replaced rather than merged: auto_refresh falls
  // back to 0 because this document does not set it.
  ServerListState applied = state;
  apply_server_list(parse_server_list(document({"[Setup]", "客户服务=http://after"}), true),
                    applied, upgrades);
  EXPECT_EQ(applied.settings.customer_service, "http://after");
  EXPECT_EQ(applied.settings.auto_refresh, 0);
  EXPECT_TRUE(upgrades.empty());
}

TEST(ParseServerList, UpgradeKeysFromMinusOneToFortyNineWithFiveTokens) {
  // Only keys -1 to 49 with exactly five tokens are taken, and the first of duplicate keys wins.
  // Extra spaces collapse, and one trailing "\" or "/" is stripped from the folder, so "Data\\"
  // gives "Data" and a double backslash gives "Data\". Entries are ordered by key, not by file
  // position: 49 comes first in the file but last in the result. The numbered type maps 2 to
  // patch_archive, 3 to module_component, 1 to launcher, and 5 or 7 to other.
  const GbkString text = document({
      "[Setup]",
      "[UPGRADE]",
      "49=5 last last.dat 49 http://u/49",
      "-1=2 Data\\ first.wil AA http://u/first",
      "0=3   Map/   zero.map   00   http://u/0  ",
      "1=3 Data four tokens",
      "2=3 Data six tokens are ignored",
      "3=",
      "50=3 Data beyond.wil 00 http://u/50",
      "-2=3 Data before.wil 00 http://u/-2",
      "4=7 Data\\\\ double.wil 00 http://u/4",
      "5=1 . launcher.exe abc http://u/self",
      "5=3 Data duplicate.wil 00 http://u/dup",
      "[Next]",
      "6=3 Data other.wil 00 http://u/other",
  });
  ServerListResult result = parse_server_list(text, true);
  const UpgradeList expected = {
      {UpgradeKind::patch_archive, "Data", "first.wil", "AA", "http://u/first"},
      {UpgradeKind::module_component, "Map", "zero.map", "00", "http://u/0"},
      {UpgradeKind::other, "Data\\", "double.wil", "00", "http://u/4"},
      {UpgradeKind::launcher, ".", "launcher.exe", "abc", "http://u/self"},
      {UpgradeKind::other, "last", "last.dat", "49", "http://u/49"},
  };
  ASSERT_EQ(result.upgrade_list.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const UpgradeEntry& got = result.upgrade_list[i];
    EXPECT_EQ(got.kind, expected[i].kind) << i;
    EXPECT_EQ(got.folder, expected[i].folder) << i;
    EXPECT_EQ(got.file, expected[i].file) << i;
    EXPECT_EQ(got.md5, expected[i].md5) << i;
    EXPECT_EQ(got.url, expected[i].url) << i;
  }
}

// Each number of an "Upgrade" line names its kind; every other number is kept as `other`, which
// the launcher's own removal once a game is chosen leaves alone.
TEST(ParseServerList, UpgradeKindsByNumber) {
  // Leading zeros are ignored, so "01" is a launcher. "4294967297" is other, although its value
  // modulo 2^32 is 1. "x" has no digits and reads 0, which is game_file.
  const struct {
    const char* number;
    UpgradeKind kind;
  } cases[] = {
      {"0", UpgradeKind::game_file},      {"1", UpgradeKind::launcher},
      {"2", UpgradeKind::patch_archive},  {"3", UpgradeKind::module_component},
      {"4", UpgradeKind::client_package}, {"5", UpgradeKind::other},
      {"-1", UpgradeKind::other},         {"01", UpgradeKind::launcher},
      {"4294967297", UpgradeKind::other}, {"x", UpgradeKind::game_file},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const GbkString text = document(
        {"[Setup]", "[Upgrade]", std::string("0=") + c.number + " Data a.wil 00 http://u/a"});
    const ServerListResult at_start = parse_server_list(text, true);
    ASSERT_EQ(at_start.upgrade_list.size(), 1u);
    EXPECT_EQ(at_start.upgrade_list[0].kind, c.kind);
    const ServerListResult chosen = parse_server_list(text, false);
    // When startup_state is false, the launcher entry is dropped and every other kind is kept.
    EXPECT_EQ(chosen.upgrade_list.size(), c.kind == UpgradeKind::launcher ? 0u : 1u);
  }
  EXPECT_EQ(upgrade_kind_number(UpgradeKind::client_package), 4);
  // Numbers without a kind map to other, and other maps back to -1.
  EXPECT_EQ(upgrade_kind_number(upgrade_kind_from_number(7)), -1);
}

TEST(ParseServerList, AFolderEndingInADoubleByteCharacterKeepsIt) {
  const GbkString folder = gbk("数据") + "\x81\\";  // the last character's second byte is "\"
  ServerListResult result =
      parse_server_list("[Setup]\r\n[Upgrade]\r\n0=3 " + folder + " a.wil 00 http://u\r\n", true);
  ASSERT_EQ(result.upgrade_list.size(), 1u);
  EXPECT_EQ(result.upgrade_list[0].folder, folder);
}

TEST(ParseServerList, TheSelfUpdateEntryGoesOnceAGameHasBeenChosen) {
  const GbkString text =
      document({"[Setup]", "[Upgrade]", "0=3 Data a.wil 00 http://u/a",
                "1=1 . self.exe 11 http://u/self", "2=1 . again.exe 22 http://u/2"});
  const ServerListResult at_start = parse_server_list(text, true);
  ASSERT_EQ(at_start.upgrade_list.size(), 3u);

  // Only the first kind-1 entry, self.exe, is removed. The second one, again.exe, stays even
  // though it is also kind 1.
  const ServerListResult chosen = parse_server_list(text, false);
  ASSERT_EQ(chosen.upgrade_list.size(), 2u);
  EXPECT_EQ(chosen.upgrade_list[0].file, "a.wil");
  EXPECT_EQ(chosen.upgrade_list[1].file, "again.exe");
}

TEST(ParseServerList, AListReplacesOnlyTheEntriesThatListsGave) {
  // The catalogue's self-update check found the launcher out of date before any list arrived.
  UpgradeEntry launcher;
  launcher.source = UpgradeSource::launcher;
  launcher.kind = UpgradeKind::launcher;
  launcher.md5 = "111";
  launcher.url = "http://operator/launcher";
  // The launcher-sourced entry stays first. Entries from each list are appended after it and later
  // replaced as a block.
  UpgradeList upgrade_list = {launcher};
  ServerListState state;

  const GbkString first = document(
      {"[Setup]", "[Upgrade]", "0=3 Data a.wil 00 http://u/a", "1=1 . self.exe 11 http://u/self"});
  // Once a game is chosen the list's own kind 1 entry goes; the launcher's stays either way.
  for (bool startup_state : {true, false}) {
    upgrade_list = {launcher};
    apply_server_list(parse_server_list(first, startup_state), state, upgrade_list);
    // With startup_state true the result is launcher, a.wil and self.exe. With false, self.exe is
    // gone.
    ASSERT_EQ(upgrade_list.size(), startup_state ? 3u : 2u) << startup_state;
    EXPECT_EQ(upgrade_list[0].source, UpgradeSource::launcher);
    EXPECT_EQ(upgrade_list[0].url, "http://operator/launcher");
    EXPECT_EQ(upgrade_list[1].file, "a.wil");
  }

  // The next list replaces the first list's entries, and a list without any leaves only the
  // launcher's.
  apply_server_list(
      parse_server_list(document({"[Setup]", "[Upgrade]", "0=3 Data b.wil 00 u"}), false), state,
      upgrade_list);
  ASSERT_EQ(upgrade_list.size(), 2u);
  EXPECT_EQ(upgrade_list[0].url, "http://operator/launcher");
  EXPECT_EQ(upgrade_list[1].file, "b.wil");
  // A document without [Setup] has no upgrade entries, and applying it still removes the previous
  // list's entries.
  apply_server_list(parse_server_list("1=G|S|C|h|7000|0", false), state, upgrade_list);
  ASSERT_EQ(upgrade_list.size(), 1u);
  EXPECT_EQ(upgrade_list[0].source, UpgradeSource::launcher);
}

// --- Servers and the tree list -----------------------------------------------------------------

TEST(ParseServerList, GroupsAndServersInFileOrder) {
  // Fields are group|name|caption|host|port|flag|host2|port2|extra. Keys are "a,b", and a single
  // key leaves key_a and key_b at -1. The indented ";" line is a comment. Fields past the ninth
  // are dropped, and a missing port2 reads 0.
  const GbkString text = document({
      "[Setup]",
      "1,2=East|East-1|Main|10.0.0.1|7000|0",
      "  ; 9=East|Comment|Main|10.0.0.9|7000|0",
      "5=West|West-1|Cap|10.0.1.1|7100|4|10.0.1.2|7101|extra text|ignored",
      "3=East|East-2|Main|10.0.0.2|7000|9",
      "  1 , 2 =east|Lower|Main|10.0.0.3|7000|1",
      "250,251=West|West-2|Cap|10.0.1.3|7100|8|10.0.1.4",
  });
  ServerListResult result = parse_server_list(text, true);
  ASSERT_EQ(result.groups.size(), 3u);

  const ServerGroup& east = result.groups[0];
  EXPECT_EQ(east.name, "East");
  // The flag is the sixth field of the group's first line.
  EXPECT_EQ(east.flag, 0);  // from the group's first line, not the later 9
  ASSERT_EQ(east.servers.size(), 2u);
  EXPECT_EQ(east.servers[0], (ServerEntry{"East-1", "Main", "10.0.0.1", 7000, "", 0, "", 1, 2}));
  EXPECT_EQ(east.servers[1], (ServerEntry{"East-2", "Main", "10.0.0.2", 7000, "", 0, "", -1, -1}));

  const ServerGroup& west = result.groups[1];
  EXPECT_EQ(west.flag, 4);
  ASSERT_EQ(west.servers.size(), 2u);
  EXPECT_EQ(west.servers[0], (ServerEntry{"West-1", "Cap", "10.0.1.1", 7100, "10.0.1.2", 7101,
                                          "extra text", -1, -1}));
  EXPECT_EQ(west.servers[1],
            (ServerEntry{"West-2", "Cap", "10.0.1.3", 7100, "10.0.1.4", 0, "", 250, 251}));

  // Group names compare exactly.
  EXPECT_EQ(result.groups[2].name, "east");
  EXPECT_EQ(result.groups[2].flag, 1);
  ASSERT_EQ(result.groups[2].servers.size(), 1u);
  EXPECT_EQ(result.groups[2].servers[0].key_a, 1);

  // The tree list: each group's record, marked "-F-", then its servers.
  std::vector<std::pair<bool, std::string>> tree;
  for (const TreeRecord& record : result.tree_list) {
    tree.emplace_back(record.group, record.entry.name);
    EXPECT_EQ(record.entry.caption == "-F-", record.group) << record.entry.name;
    const ServerGroup& owner = result.groups[record.group_index];
    if (record.group) {
      EXPECT_EQ(owner.name, record.entry.name);
    } else {
      EXPECT_NE(std::find(owner.servers.begin(), owner.servers.end(), record.entry),
                owner.servers.end())
          << record.entry.name;
    }
  }
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, "East"},    {false, "East-1"}, {false, "East-2"}, {true, "West"},
      {false, "West-1"}, {false, "West-2"}, {true, "east"},    {false, "Lower"},
  };
  EXPECT_EQ(tree, expected);
  // Index 3 is West's group record: it takes West's flag 4, and its keys stay at -1.
  EXPECT_EQ(result.tree_list[3].flag, 4);
  EXPECT_EQ(result.tree_list[3].entry.key_a, -1);
}

TEST(ParseServerList, LinesThatDoNotFitAreSkipped) {
  // Lines are skipped if they have fewer than six fields, no "=", or a second "=" (unlike setup
  // values), or if they start with ";" after whitespace. A bracketed header or a setup key without
  // "|" is skipped too.
  const std::vector<std::string> skipped = {
      "1=East|East-1|Main|10.0.0.1|7000",        // five fields
      "East|East-1|Main|10.0.0.1|7000|0",        // no key
      "1=East|East-1|Main|http://a?b=c|7000|0",  // a second "="
      ";1=East|East-1|Main|10.0.0.1|7000|0",
      "\t ;1=East|East-1|Main|10.0.0.1|7000|0",
      "[East]",
      "刷新速度=30",
  };
  for (const std::string& line : skipped) {
    ServerListResult result = parse_server_list(document({"[Setup]", line}), true);
    EXPECT_TRUE(result.groups.empty()) << line;
    EXPECT_TRUE(result.tree_list.empty()) << line;
  }
  EXPECT_TRUE(parse_server_list("", true).tree_list.empty());
}

// Numbers are read by their leading digits, as operators' lists have always been read: whatever
// follows them is ignored and a field without them reads 0.
TEST(ParseServerList, NumbersAreReadByTheirLeadingDigits) {
  struct Case {
    std::string line;
    int port, port2, key_a, key_b, flag;
  };
  // Ports outside 0 to 65535, including negatives and overflow, read 0. Keys and flag are clamped
  // to the int range instead, so 99999999999 gives INT_MAX. "+" and surrounding spaces are
  // accepted, and "70x0" gives 70. Three keys, or one, leave both keys at -1.
  const std::vector<Case> cases = {
      {"1,2=G|S|C|h|7000|3|h2|7001", 7000, 7001, 1, 2, 3},
      {"1,2=G|S|C|h| 7000 |+3|h2|+7001", 7000, 7001, 1, 2, 3},
      {"1,2=G|S|C|h|7000x|2abc|h2|7001 ", 7000, 7001, 1, 2, 2},
      {"1,2=G|S|C|h|70x0|x|h2|port", 70, 0, 1, 2, 0},
      {"1,2=G|S|C|h|65536|3|h2|-1", 0, 0, 1, 2, 3},
      {"1,2=G|S|C|h|65535|3|h2|0", 65535, 0, 1, 2, 3},
      {"1,2=G|S|C|h|99999999999999999999999|3|h2|-99999999999999999999", 0, 0, 1, 2, 3},
      {"x,5=G|S|C|h|7000|3", 7000, 0, 0, 5, 3},
      {"1,b=G|S|C|h|7000|3", 7000, 0, 1, 0, 3},
      {" 12px , -3 =G|S|C|h|7000|3", 7000, 0, 12, -3, 3},
      {"1,2,3=G|S|C|h|7000|3", 7000, 0, -1, -1, 3},
      {"7=G|S|C|h|7000|3", 7000, 0, -1, -1, 3},
      {"-1,16777215=G|S|C|h|7000|3", 7000, 0, -1, 16777215, 3},
      {"1,99999999999=G|S|C|h|7000|99999999999", 7000, 0, 1, INT_MAX, INT_MAX},
      {"-99999999999,1=G|S|C|h|7000|-99999999999", 7000, 0, INT_MIN, 1, INT_MIN},
  };
  for (const Case& c : cases) {
    ServerListResult result = parse_server_list(c.line, true);
    ASSERT_EQ(result.groups.size(), 1u) << c.line;
    const ServerEntry& server = result.groups[0].servers.at(0);
    EXPECT_EQ(server.port, c.port) << c.line;
    EXPECT_EQ(server.port2, c.port2) << c.line;
    EXPECT_EQ(server.key_a, c.key_a) << c.line;
    EXPECT_EQ(server.key_b, c.key_b) << c.line;
    EXPECT_EQ(result.groups[0].flag, c.flag) << c.line;
  }
}

TEST(ParseServerList, EveryLineEndCounts) {
  // Each separator tried, including the single byte 0xFF, splits three lines. "\n\r" must not add
  // a record, so there are five records each time: A, a1, a2, B and b1.
  const GbkString lines[] = {"1=A|a1|c|h|1|0", "2=A|a2|c|h|2|0", "3=B|b1|c|h|3|0"};
  for (const GbkString& end : {GbkString("\r\n"), GbkString("\n"), GbkString("\r"),
                               GbkString("\n\r"), GbkString("\xFF")}) {
    const GbkString text = lines[0] + end + lines[1] + end + lines[2];
    ServerListResult result = parse_server_list(text, true);
    ASSERT_EQ(result.tree_list.size(), 5u);
    EXPECT_EQ(result.tree_list[2].entry.name, "a2");
    EXPECT_EQ(result.tree_list[4].entry.port, 3);
  }
}

TEST(ParseServerList, ChineseNamesSurviveSeparatorsInsideCharacters) {
  // "\x81|" is one character whose second byte is the field separator.
  const GbkString group = gbk("东区") + "\x81|";
  const GbkString name = gbk("一服") + "\x81|" + gbk("新");
  // The "|" after 0x81 is a trail byte, so the split skips it and the port still lands in the
  // fifth field.
  ServerListResult result = parse_server_list("1=" + group + "|" + name + "|c|h|7000|0", true);
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0].name, group);
  EXPECT_EQ(result.groups[0].servers.at(0).name, name);
  EXPECT_EQ(result.groups[0].servers.at(0).port, 7000);
}

TEST(ParseServerList, AServerCaptionedLikeAGroupMarkerIsStillAServer) {
  // Whether a record is a group comes from its group flag, not from its caption.
  ServerListResult result = parse_server_list("1=G|S|-F-|h|7000|0", true);
  ASSERT_EQ(result.tree_list.size(), 2u);
  EXPECT_FALSE(result.tree_list[1].group);
  EXPECT_EQ(result.tree_list[1].entry.caption, "-F-");
}

TEST(ParseServerList, ExpandNamesGroupsWithValueOne) {
  struct Case {
    GbkString text;
    std::vector<bool> expanded;  // East, West, 中区
  };
  const GbkString servers = document({"1=East|e|c|h|1|0", "2=West|w|c|h|2|0", "3=中区|z|c|h|3|0"});
  // The section name and group names match case-insensitively here, unlike group names among
  // themselves. Only the value 1 expands, and the first value for a name wins. Two [expand]
  // headers cancel the section, as with [setup].
  const std::vector<Case> cases = {
      {servers + document({"[expand]", "East=1", "West=0", "中区=1"}), {true, false, true}},
      {servers + document({"[EXPAND]", "east = 1", "WEST=2"}), {true, false, false}},
      {servers + document({"[Expand]", "East=1", "East=0", "[Other]", "West=1"}),
       {true, false, false}},
      {servers, {false, false, false}},
      {servers + document({"[expand]", "East=1", "[expand]", "West=1"}), {false, false, false}},
      // The section starts at the name even inside a line.
      {servers + document({"note=see [expand]", "West=1"}), {false, true, false}},
  };
  for (const Case& c : cases) {
    ServerListResult result = parse_server_list(c.text, true);
    ASSERT_EQ(result.groups.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(result.groups[i].expanded, c.expanded[i]) << c.text << i;
  }
}

// --- Hostile documents: what a small page or frame can unwrap to ------------------------------

GbkString repeated(std::string_view piece, std::size_t times) {
  GbkString text;
  text.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(ParseServerList, ServersPastTheLimitAreLeftOutAndLaterSectionsStillRead) {
  // The shortest server line, far more often than the limit allows, with the sections after it.
  const GbkString text =
      repeated("=G|||||\n", kServerListMaxServers + 5000) +
      document({"[Setup]", "Key=late", "[Upgrade]", "0=3 D f 1 u", "[expand]", "G=1"});
  const ServerListResult result = parse_server_list(text, true);
  ASSERT_EQ(result.groups.size(), 1u);
  // Servers past the cap are dropped and truncated is set. The [Setup], [Upgrade] and [expand]
  // sections after them are still read.
  EXPECT_EQ(result.groups[0].servers.size(), kServerListMaxServers);
  EXPECT_EQ(result.tree_list.size(), kServerListMaxServers + 1);
  EXPECT_TRUE(result.truncated);
  EXPECT_TRUE(result.groups[0].expanded);
  ASSERT_TRUE(result.settings);
  EXPECT_EQ(result.settings->key, "late");
  EXPECT_EQ(result.upgrade_list.size(), 1u);

  // One below the limit is whole.
  const ServerListResult whole =
      parse_server_list(repeated("=G|||||\n", kServerListMaxServers), true);
  EXPECT_EQ(whole.tree_list.size(), kServerListMaxServers + 1);
  EXPECT_FALSE(whole.truncated);
}

TEST(ParseServerList, GroupsPastTheLimitAreLeftOutWhileKnownGroupsGrow) {
  GbkString text;
  // This makes kServerListMaxGroups + 1 groups, g0 up to the cap. The last one is refused, but the
  // extra server for the known group g0 is still added.
  for (std::size_t i = 0; i <= kServerListMaxGroups; ++i) {
    text += "=g" + std::to_string(i) + "|s|c|h|1|0\n";
  }
  text += "=g0|second|c|h|2|0\n";
  const ServerListResult result = parse_server_list(text, true);
  ASSERT_EQ(result.groups.size(), kServerListMaxGroups);
  EXPECT_EQ(result.groups.back().name, "g" + std::to_string(kServerListMaxGroups - 1));
  ASSERT_EQ(result.groups[0].servers.size(), 2u);
  EXPECT_EQ(result.groups[0].servers[1].name, "second");
  // Each kept group has a record and one server, plus g0's second server: 2 × max + 1 records.
  EXPECT_EQ(result.tree_list.size(), 2 * kServerListMaxGroups + 1);
  EXPECT_TRUE(result.truncated);
}

TEST(ParseServerList, DocumentsOfSeparatorsGiveBoundedResults) {
  constexpr std::size_t kMany = 2'000'000;
  struct Case {
    const char* what;
    GbkString text;
    std::size_t groups;
    bool settings;
  };
  // These are two-million-separator inputs. A line of "=" gives nothing. Extra "|" fields and
  // surplus "," keys still yield one server. Repeated [setup] or [expand] headers cancel their
  // sections, and a long setup section still reaches its Key. None of these sets truncated.
  const std::vector<Case> cases = {
      {"one line of separators", GbkString(kMany, '='), 0, false},
      {"separators in the value", "k=G|S|C|h|1|0|h2|2|extra" + GbkString(kMany, '|'), 1, false},
      {"separators in the key", GbkString(kMany, ',') + "=G|S|C|h|1|0", 1, false},
      {"many setup sections", repeated("[setup]", kMany / 8), 0, false},
      {"many expand sections", "=G|S|C|h|1|0\n" + repeated("[expand]G=1\n", kMany / 16), 1, false},
      {"a setup section of other keys",
       "[Setup]\n" + repeated("other=value\n", kMany / 16) + "Key=k\n=G|S|C|h|1|0", 1, true},
  };
  for (const Case& c : cases) {
    const ServerListResult result = parse_server_list(c.text, true);
    EXPECT_EQ(result.groups.size(), c.groups) << c.what;
    EXPECT_EQ(result.tree_list.size(), c.groups == 0 ? 0 : 2) << c.what;
    EXPECT_EQ(result.settings.has_value(), c.settings) << c.what;
    EXPECT_FALSE(result.truncated) << c.what;
    if (c.groups != 0) {
      EXPECT_FALSE(result.groups[0].expanded) << c.what;
    }
  }
  // Fields past the ninth are ignored, not joined to it.
  const ServerListResult nine = parse_server_list(cases[1].text, true);
  EXPECT_EQ(nine.groups.at(0).servers.at(0).extra, "extra");
  EXPECT_EQ(nine.groups.at(0).servers.at(0).port2, 2);
}

TEST(ParseServerList, ParsesOnAWorkerThreadForTheUIThreadToApply) {
  ServerListResult result;
  // Parsing needs no shared state. join() orders the result's write before apply_server_list reads
  // it on this thread.
  std::thread worker([&] { result = parse_server_list(document({"1=G|S|C|h|7000|0"}), true); });
  worker.join();
  ServerListState state;
  UpgradeList upgrade_list;
  apply_server_list(std::move(result), state, upgrade_list);
  ASSERT_EQ(state.tree_list.size(), 2u);
  EXPECT_EQ(state.tree_list[1].entry.port, 7000);
}

TEST(ParseServerList, FinishStartsTheRefreshOnlyWhenAskedAndNotRunning) {
  ServerListSettings settings;
  // A refresh thread is wanted only when auto_refresh is exactly 1 and none is already running;
  // the value 2 does not count.
  EXPECT_FALSE(wants_refresh_thread(settings, false));
  settings.auto_refresh = 1;
  EXPECT_TRUE(wants_refresh_thread(settings, false));
  EXPECT_FALSE(wants_refresh_thread(settings, true));
  settings.auto_refresh = 2;
  EXPECT_FALSE(wants_refresh_thread(settings, false));
}

// --- The hand-over to the UI thread ----------------------------------------------------------

TEST(WaitingDocument, HandsOneDocumentOverAndRefusesSupersededFetches) {
  HandOverSlot<GbkString> slot;
  // An empty slot takes nothing. A put under the current generation replaces an unread document,
  // and take empties the slot.
  EXPECT_FALSE(slot.take().has_value());
  const std::uint64_t first = slot.generation();
  EXPECT_TRUE(slot.put(first, "one"));
  EXPECT_TRUE(slot.put(first, "newer reply of the same fetch"));
  EXPECT_EQ(slot.take(), "newer reply of the same fetch");
  EXPECT_FALSE(slot.take().has_value());

  EXPECT_TRUE(slot.put(first, "waiting when a game is chosen"));
  // drop discards the waiting document and starts a new generation. Puts tagged with the old
  // generation are then refused, even from another thread.
  const std::uint64_t second = slot.drop();
  EXPECT_NE(second, first);
  EXPECT_FALSE(slot.take().has_value());

  // A reply of the superseded fetch arrives late, from its own thread.
  bool accepted = true;
  std::thread late([&] { accepted = slot.put(first, "stale"); });
  late.join();
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(slot.take().has_value());
  EXPECT_TRUE(slot.put(second, "current"));
  EXPECT_EQ(slot.take(), "current");
}

}  // namespace
}  // namespace postern
