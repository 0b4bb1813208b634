#pragma once
// The resource repair: the current game's folder is thrown away whole, so that the next launch
// fetches every file again.
#include <filesystem>
#include <stop_token>

#include "base/bytes.h"

namespace postern {

// "请先选择游戏后再进行修复..."
inline constexpr char kRepairNoGameNotice[] =
    "\xC7\xEB\xCF\xC8\xD1\xA1\xD4\xF1\xD3\xCE\xCF\xB7\xBA\xF3\xD4\xD9\xBD\xF8\xD0\xD0\xD0\xDE"
    "\xB8\xB4...";
// "资源修复完成..."
inline constexpr char kRepairDoneNotice[] = "\xD7\xCA\xD4\xB4\xD0\xDE\xB8\xB4\xCD\xEA\xB3\xC9...";
// "资源修复失败,请关闭游戏后再试..."
inline constexpr char kRepairFailedNotice[] =
    "\xD7\xCA\xD4\xB4\xD0\xDE\xB8\xB4\xCA\xA7\xB0\xDC,\xC7\xEB\xB9\xD8\xB1\xD5\xD3\xCE\xCF\xB7"
    "\xBA\xF3\xD4\xD9\xCA\xD4...";

enum class RepairOutcome {
  repaired,  // the folder is gone (or was never there)
  refused,   // the folder does not lie strictly inside the run folder, or is reached by a link
  failed,    // something in it could not be deleted (a running client's file), or a stop came
};

// Deletes run_folder/`game_folder` with everything in it, only when it lies strictly inside the
// run folder and no link leads to it; links inside it are deleted, never followed. The folder is
// found in any letter case, as the update writes it. Any thread; returns within a file's
// deletion of a stop request.
RepairOutcome delete_game_folder(const std::filesystem::path& run_folder, GbkView game_folder,
                                 std::stop_token stop = {});

}  // namespace postern
