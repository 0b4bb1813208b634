/*
 * Checks the client library file in two layers: its content is eight parts joined by a separator,
 * and the file is that content packed into a container and XORed byte by byte with a fixed key.
 * The readers must give back the same parts and refuse broken input at either layer. The title
 * checks cover the digest of the two list addresses and the comma title that replaces it once the
 * client limit is reached.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/container.h"
#include "base/operator_constants.h"
#include "launch/client_lib.h"
#include "launch/client_records.h"

namespace postern {
namespace {

// piece4 and item_colour2 are empty, so the reader must cope with two separators in a row and with
// content that ends in a separator.
ClientLibParts sample_parts() {
  ClientParams params;
  params.client_path = "/games/sw1/Client.exe";
  params.server_name = "\xC9\xF1\xCE\xE4";
  params.address = "127.0.0.1";
  params.port = 7000;
  ClientLibParts parts;
  parts.piece3 = {0x00, 0x01, 0xFF, 0x7C};
  parts.piece4 = {};
  parts.client_params = client_params_bytes(params);
  parts.loader_text = "field-24";
  parts.client_title = "cf59e650498e1bb954608d50ecba7197";
  parts.own_key = "1";
  parts.item_colour1 = "\xBA\xEC";  // GBK
  parts.item_colour2 = "";
  return parts;
}

// Places a separator between parts but not after the last one, so eight parts give seven
// separators.
Bytes joined(const std::vector<Bytes>& parts) {
  Bytes out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.insert(out.end(), kClientLibSeparator.begin(), kClientLibSeparator.end());
    out.insert(out.end(), parts[i].begin(), parts[i].end());
  }
  return out;
}

TEST(ClientLibTest, TheContentIsTheEightPartsBetweenSeparators) {
  const ClientLibParts parts = sample_parts();
  EXPECT_EQ(client_lib_content(parts),
            joined({parts.piece3, parts.piece4, parts.client_params, to_bytes(parts.loader_text),
                    to_bytes(parts.client_title), to_bytes(parts.own_key),
                    to_bytes(parts.item_colour1), to_bytes(parts.item_colour2)}));
  EXPECT_EQ(read_client_lib_content(client_lib_content(parts)), parts);
}

TEST(ClientLibTest, TheFileIsTheContainerXoredWithTheKey) {
  const ClientLibParts parts = sample_parts();
  Bytes file = client_lib_file(parts);
  // XOR with the same key undoes itself, so this turns the file back into the plain container.
  for (auto& byte : file) byte ^= kClientLibKey;
  // The container's magic, little-endian, then the content's length.
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(file[0], 0x0D);
  EXPECT_EQ(file[3], 0x03);
  EXPECT_EQ(unpack_container(file), client_lib_content(parts));
  EXPECT_EQ(read_client_lib_file(client_lib_file(parts)), parts);
}

// The parameter record is taken by its length, so a separator inside it (here the server name
// holds one) does not move the texts after it.
TEST(ClientLibTest, TheRecordIsReadByItsLength) {
  ClientLibParts parts = sample_parts();
  ClientParams params = *read_client_params(parts.client_params);
  // The server name now holds the separator, so splitting on separators alone would cut the record
  // in two.
  params.server_name = "x" + std::string(kClientLibSeparator) + "y";
  parts.client_params = client_params_bytes(params);
  const auto read = read_client_lib_file(client_lib_file(parts));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, parts);
  EXPECT_EQ(read_client_params(read->client_params)->server_name, params.server_name);
}

TEST(ClientLibTest, TheLastTextKeepsAnySeparatorAfterIt) {
  ClientLibParts parts = sample_parts();
  // The last part runs to the end of the content, so a separator inside it stays part of the text.
  parts.item_colour2 = "a" + std::string(kClientLibSeparator) + "b";
  EXPECT_EQ(read_client_lib_content(client_lib_content(parts)), parts);
}

TEST(ClientLibTest, RefusesBrokenFiles) {
  const ClientLibParts parts = sample_parts();
  const Bytes content = client_lib_content(parts);
  const std::size_t sep = kClientLibSeparator.size();
  // The record starts after piece3, piece4 and their two separators. With the sample, that is 4 +
  // 0 bytes plus two separators.
  const std::size_t record_start = parts.piece3.size() + sep + parts.piece4.size() + sep;

  struct Case {
    const char* name;
    Bytes content;
  };
  std::vector<Case> cases;
  cases.push_back({"no separator", Bytes(900, 'x')});
  cases.push_back(
      {"a record cut short",
       Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(record_start + 700))});
  Bytes no_separator_after_record = content;
  // Flips the first byte after the record, where the separator must begin.
  no_separator_after_record[record_start + kClientParamsSize] ^= 0xFF;
  cases.push_back({"no separator after the record", no_separator_after_record});
  // Seven parts: the last separator and colour are missing.
  cases.push_back(
      {"seven parts", joined({parts.piece3, parts.piece4, parts.client_params, to_bytes("a"),
                              to_bytes("b"), to_bytes("c"), to_bytes("d")})});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_client_lib_content(c.content));
    // Each broken content is also packed and XORed as a real file would be, so the file reader
    // must refuse it too.
    Bytes file = pack_container(c.content);
    for (auto& byte : file) byte ^= kClientLibKey;
    EXPECT_FALSE(read_client_lib_file(file));
  }

  // A file that was not XORed, one cut short, and one that claims more than the cap.
  EXPECT_FALSE(read_client_lib_file(pack_container(content)));
  Bytes file = client_lib_file(parts);
  // Halving the file leaves the container claiming more content than it holds.
  file.resize(file.size() / 2);
  EXPECT_FALSE(read_client_lib_file(file));
  EXPECT_FALSE(read_client_lib_file({}));
  // The container claims one byte over the cap.
  Bytes huge = pack_container(Bytes(kClientLibMaxLength + 1, 0));
  for (auto& byte : huge) byte ^= kClientLibKey;
  EXPECT_FALSE(read_client_lib_file(huge));
}

TEST(ClientTitleTest, IsTheDigestOfTheTwoListAddresses) {
  EXPECT_EQ(client_title_digest("http://127.0.0.1:8080/list.txt", "http://127.0.0.1:8081/list.txt"),
            "cf59e650498e1bb954608d50ecba7197");
  // The empty pair hashes the lone comma, so the digest joins the two addresses with a comma
  // between them.
  EXPECT_EQ(client_title_digest("", ""), "c0cb5f0fcf239ab3d9c1fcd31fff1efc");  // MD5 of ","
}

TEST(ClientTitleTest, IsACommaOnceTheClientLimitIsReached) {
  const std::string digest = "cf59e650498e1bb954608d50ecba7197";
  struct Case {
    int limit;
    int running;
    std::string title;
  };
  // A limit of 0 never switches, even with 9 running. Otherwise the title becomes "," once the
  // running count reaches the limit: 2 of 2 and 3 of 2 switch, 1 of 2 does not.
  const std::vector<Case> cases = {
      {0, 0, digest}, {0, 9, digest}, {2, 0, digest}, {2, 1, digest},
      {2, 2, ","},    {2, 3, ","},    {1, 1, ","},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client_title("http://127.0.0.1:8080/list.txt", "http://127.0.0.1:8081/list.txt",
                           c.limit, c.running),
              c.title)
        << c.limit << " " << c.running;
  }
}

}  // namespace
}  // namespace postern
