#pragma once
// The client parameter file Client.lib that the launch writes into the game folder for the loader
// stub, and the title the client's window is given.
//
// The file's content is eight parts joined by kClientLibSeparator, in this order: the package's
// pieces 3 and 4, the loader's parameter record (kClientParamsSize bytes), the package's loader
// text (field 24), the window title, and the server list's three [Setup] values (own key, the two
// item source colours). The content is packed into a compressed container (zlib at its default
// level) and every byte of the packed result is XORed with kClientLibKey.
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace postern {

// A content larger than this is not unpacked. The package configuration that supplies pieces 3
// and 4 is itself capped at a few megabytes.
inline constexpr std::uint32_t kClientLibMaxLength = 16u << 20;

// The loader stub starts the client with this environment variable set to the absolute path of
// the Client.lib it read and checked, so that the client (our stand-in) reads the same parameters.
inline constexpr char kClientLibVariable[] = "POSTERN_CLIENT_LIB";

struct ClientLibParts {
  Bytes piece3;  // handed on unchanged from the client package
  Bytes piece4;
  Bytes client_params;     // the loader's parameter record (client_params_bytes)
  GbkString loader_text;   // the package's field 24
  GbkString client_title;  // client_title
  GbkString own_key;       // [Setup] "使用自己的key"
  GbkString item_colour1;  // [Setup] "物品来源颜色1"
  GbkString item_colour2;  // [Setup] "物品来源颜色2"

  bool operator==(const ClientLibParts&) const = default;
};

// The eight parts joined by the separator, before packing.
Bytes client_lib_content(const ClientLibParts& parts);
// The parts of a content. Nullopt when it does not hold the pieces, a whole parameter record and
// the five texts after it.
std::optional<ClientLibParts> read_client_lib_content(ByteView content);

// The file as it is written: the content packed, then XORed.
Bytes client_lib_file(const ClientLibParts& parts);
// The file as the loader stub reads it. Nullopt when it does not unpack (within
// kClientLibMaxLength) or its content does not split into the parts.
std::optional<ClientLibParts> read_client_lib_file(ByteView file);

// The client's window title: the MD5 (32 lower-case hex digits) of the server list address, ","
// and the second server list address.
GbkString client_title_digest(GbkView server_list_address, GbkView server_list_address2);
// The title the launch hands on: the digest, or "," when the package limits the running clients
// (`client_limit` not 0; 0 is no limit) and `running_windows` (the number of windows already
// titled with the digest) is not below the limit.
GbkString client_title(GbkView server_list_address, GbkView server_list_address2, int client_limit,
                       int running_windows);

}  // namespace postern
