/*
 * Writes a client package in one pass through an AtomicFileWriter: the client program and built-in
 * patch are copied as they are, then the packed data file and plug-in block, then the XOR-masked
 * configuration block and its trailer. A running position tracks each payload's offset, and those
 * offsets become text fields inside the configuration block. Every input that the launcher would
 * split or read back differently is refused before anything is written. Each payload is checked by
 * splitting it back and comparing with the input. The output is replaced only by commit() at the
 * end, so a refusal partway leaves it untouched.
 */
#include "update/package_builder.h"

#include <array>
#include <fstream>
#include <string_view>

#include "base/container.h"
#include "base/files.h"
#include "base/md5.h"
#include "base/safe_paths.h"
#include "base/text_codecs.h"

namespace postern {
namespace {

namespace fs = std::filesystem;

// Little-endian, lowest byte first: 0x01020304 appends 04 03 02 01.
void put_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append(Bytes& out, ByteView bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Separator candidates: 32 bytes that no operator text holds, the same for every build of the
// same inputs; the next candidate serves when one occurs in the configuration after all.
Bytes separator_candidate(unsigned n) {
  Bytes separator;
  // The seed depends only on n, so candidate n is identical in every build, and a changed input
  // only moves the choice to a later n.
  std::string seed = "postern piece separator " + std::to_string(n);
  while (separator.size() < kPieceSeparatorSize) {
    // Each round hashes the previous hex digest again; its 32 hex digits become 16 bytes, and
    // rounds repeat until there are enough bytes. The excess is then cut off.
    seed = md5_hex(as_bytes(seed));
    for (std::size_t i = 0; i + 1 < seed.size(); i += 2) {
      separator.push_back(static_cast<std::uint8_t>(std::stoi(seed.substr(i, 2), nullptr, 16)));
    }
  }
  separator.resize(kPieceSeparatorSize);
  return separator;
}

// D: piece 0 (one byte), then pieces 1 to 4 each after the separator. Empty when no candidate
// separator splits it back into exactly these pieces.
Bytes config_block(const std::array<Bytes, kPackagePieces>& pieces) {
  // At most 64 candidates are tried; an empty block tells the caller none worked.
  for (unsigned n = 0; n < 64; ++n) {
    const Bytes separator = separator_candidate(n);
    Bytes block = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      append(block, separator);
      append(block, pieces[i]);
    }
    // One more piece than expected is allowed, so that a separator hidden inside a piece shows up
    // as a wrong count instead of being absorbed into the last piece.
    const std::vector<ByteView> back = split_pieces(block, kPackagePieces + 1);
    bool same = back.size() == pieces.size();
    for (std::size_t i = 0; same && i < pieces.size(); ++i) {
      // Byte-for-byte comparison also catches a separator that merely shifts bytes between
      // neighbouring pieces.
      same = std::equal(back[i].begin(), back[i].end(), pieces[i].begin(), pieces[i].end());
    }
    if (same) return block;
  }
  return {};
}

bool names_a_file(GbkView name) {
  const auto relative = relative_name(gbk_to_utf8_text(name));
  // The name must parse as a relative name with at least one component and must not be marked as a
  // folder. Anything else would be written outside its folder.
  return relative && !relative->components.empty() && !relative->folder;
}

// Copies `file` into `out`; the number of bytes, or nullopt when it cannot be read or written.
std::optional<std::uint64_t> copy_file_into(const fs::path& file, AtomicFileWriter& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // A 1 MiB buffer. The last partial read sets eof, which ends the loop after its bytes are
  // written.
  Bytes chunk(1 << 20);
  std::uint64_t copied = 0;
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    if (!out.write(ByteView(chunk.data(), n))) return std::nullopt;
    copied += n;
  }
  // Reaching the end of the file leaves only eof and fail set; bad() is set only by a real read
  // error.
  if (in.bad()) return std::nullopt;
  return copied;
}

// The first problem found wins; an empty string means every check passed.
std::string check_inputs(const PackageBuild& build, const PackageLimits& limits) {
  const PackageConfig& c = build.config;
  for (GbkView text :
       {GbkView(c.loader_text), GbkView(c.loader_number), GbkView(c.hardware), GbkView(c.vsync),
        GbkView(c.screen_mode), GbkView(c.bit_count), GbkView(c.settings_file),
        GbkView(c.client_lib_text), GbkView(build.data_file_name)}) {
    // A "|" inside a field would split into an extra field when the list is read back, shifting
    // every field after it.
    if (text.find(kFieldSeparator) != GbkView::npos) {
      return "a field holds \"|\" (the field separator): " + gbk_to_utf8_text(text);
    }
  }
  if (!build.data_file_name.empty() && !names_a_file(build.data_file_name)) {
    return "the data file's name would leave the data folder: " +
           gbk_to_utf8_text(build.data_file_name);
  }
  if (build.data_file.size() > limits.data_file_bytes) {
    return "the data file is larger than the " + std::to_string(limits.data_file_bytes) +
           " bytes a launcher unpacks";
  }
  if (build.plugins.size() > limits.plugin_records) {
    return "more than " + std::to_string(limits.plugin_records) + " plug-ins";
  }
  for (const PackagePlugin& plugin : build.plugins) {
    if (!names_a_file(plugin.name)) {
      return "a plug-in's name would leave the PlugIn folder: " + gbk_to_utf8_text(plugin.name);
    }
  }
  return {};
}

// The plug-in block unpacked; empty with a reason when a record would not split back as given.
Bytes plugin_block(const std::vector<PackagePlugin>& plugins, const PackageLimits& limits,
                   std::string& error) {
  Bytes block;
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    // The record separator goes only between records, so one plug-in gives name, name separator,
    // bytes and no trailing separator.
    if (i > 0) append(block, kPluginRecordSeparator);
    append(block, as_bytes(plugins[i].name));
    append(block, kPluginNameSeparator);
    append(block, plugins[i].bytes);
  }
  // The size limit applies to the unpacked block, as the launcher sees it after unpacking.
  if (block.size() > limits.plugin_block_bytes) {
    error = "the plug-ins together are larger than the " +
            std::to_string(limits.plugin_block_bytes) + " bytes a launcher unpacks";
    return {};
  }
  const auto records = split_plugin_block(block, limits.plugin_records);
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    // The check fails when records is empty or has a different count, as well as when a name or
    // its bytes differ. This catches a separator inside a plug-in's name or bytes.
    const bool same = records && records->size() == plugins.size() &&
                      (*records)[i].name == plugins[i].name &&
                      std::equal((*records)[i].bytes.begin(), (*records)[i].bytes.end(),
                                 plugins[i].bytes.begin(), plugins[i].bytes.end());
    if (!same) {
      error = "the plug-in " + gbk_to_utf8_text(plugins[i].name) +
              " holds a separator of the plug-in block and would not arrive whole";
      return {};
    }
  }
  return block;
}

std::vector<GbkString> field_list(const PackageBuild& build, const PackageLayout& layout) {
  // Fields not set below stay empty strings, so the list always has kPackageFields entries.
  std::vector<GbkString> fields(kPackageFields);
  auto set_span = [&](std::size_t offset_field, std::size_t length_field, const PayloadSpan& span) {
    fields[offset_field] = std::to_string(span.offset);
    fields[length_field] = std::to_string(span.length);
  };
  set_span(kFieldPatchOffset, kFieldPatchLength, layout.built_in_patch);
  set_span(kFieldPluginOffset, kFieldPluginLength, layout.plugin_block);
  set_span(kFieldDataOffset, kFieldDataLength, layout.data_file);
  const PackageConfig& c = build.config;
  fields[kFieldLoaderText] = c.loader_text;
  fields[kFieldLoaderNumber] = c.loader_number;
  fields[kFieldDataName] = build.data_file_name;
  fields[kFieldHardware] = c.hardware;
  fields[kFieldVSync] = c.vsync;
  fields[kFieldScreenMode] = c.screen_mode;
  fields[kFieldBitCount] = c.bit_count;
  fields[kFieldSettingsFile] = c.settings_file;
  fields[kFieldClientLibText] = c.client_lib_text;
  fields[kFieldClientLimit] = std::to_string(c.client_limit);
  return fields;
}

}  // namespace

PackageBuildResult build_package(const PackageBuild& build, const fs::path& output,
                                 const PackageLimits& limits) {
  PackageBuildResult result;
  result.error = check_inputs(build, limits);
  if (!result.ok()) return result;
  const Bytes plugins = plugin_block(build.plugins, limits, result.error);
  if (!result.ok()) return result;

  AtomicFileWriter out(output);
  // Nothing has been written yet, so the output file is unchanged.
  if (!out.ok()) return {"cannot write " + utf8_from_path(output), {}};
  PackageLayout& layout = result.layout;
  std::uint64_t position = 0;
  auto add = [&](ByteView bytes) {
    const PayloadSpan span{static_cast<long long>(position), static_cast<long long>(bytes.size())};
    out.write(bytes);
    position += bytes.size();
    return span;
  };

  const auto client = copy_file_into(build.client_program, out);
  if (!client) return {"cannot read " + utf8_from_path(build.client_program), {}};
  // The client was copied straight into the writer without add(), so the position is taken from
  // the copy's byte count.
  position = *client;
  // A missing patch still gets an offset: an empty span at the current position. For example, a
  // 1000-byte client gives {1000, 0}.
  layout.built_in_patch = {static_cast<long long>(position), 0};
  if (build.built_in_patch) {
    const auto patch = copy_file_into(*build.built_in_patch, out);
    if (!patch) return {"cannot read " + build.built_in_patch->string(), {}};
    layout.built_in_patch.length = static_cast<long long>(*patch);
    position += *patch;
  }
  layout.data_file = {static_cast<long long>(position), 0};
  // The span covers the packed bytes, not the raw data file.
  if (!build.data_file_name.empty()) layout.data_file = add(pack_container(build.data_file));
  layout.plugin_block = {static_cast<long long>(position), 0};
  if (!build.plugins.empty()) layout.plugin_block = add(pack_container(plugins));

  // Only now are all offsets known; each is written as decimal text into the field list.
  const std::vector<GbkString> fields = field_list(build, layout);
  GbkString list = fields[0];
  for (std::size_t i = 1; i < fields.size(); ++i) list += kFieldSeparator + fields[i];
  // Piece 0 is a single zero byte and piece 2 is empty.
  const std::array<Bytes, kPackagePieces> pieces = {Bytes{0}, to_bytes(list), Bytes{},
                                                    build.config.piece3, build.config.piece4};
  const Bytes block = config_block(pieces);
  if (block.empty()) return {"no piece separator fits the configuration", {}};
  if (block.size() > limits.config_bytes) {
    return {"the configuration is larger than the " + std::to_string(limits.config_bytes) +
                " bytes a launcher reads",
            {}};
  }
  Bytes packed = pack_container(block);
  // Every byte of the packed block is XORed with the key. Applying the same key again restores it.
  for (std::uint8_t& byte : packed) byte ^= build.key;
  // Checked before the config block is added, because its offset is what the trailer stores in 32
  // bits.
  if (position > UINT32_MAX) return {"the package is too large for its trailer (4 GiB)", {}};
  layout.config_block = add(packed);
  const auto length = static_cast<std::uint32_t>(packed.size());
  Bytes trailer{build.key};
  put_u32(trailer, length);
  // The second word is offset XOR length. For example, offset 0x1000 and length 0x100 give 0x1100,
  // from which a reader can recover the offset once it knows the length.
  put_u32(trailer, static_cast<std::uint32_t>(layout.config_block.offset) ^ length);
  add(trailer);
  // Recorded before the marker, so layout.length ends at the trailer's last byte.
  layout.length = position;
  if (build.marked) add(kPackageMarker);
  if (!out.commit()) return {"cannot write " + utf8_from_path(output), {}};
  return result;
}

}  // namespace postern
