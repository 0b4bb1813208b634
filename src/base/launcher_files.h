#pragma once
// The names of the files the launcher keeps beside itself and hands over between its copies.
// The start-up, the catalogue and the self-update all read them, so they live here once.
namespace postern {

// A copy beside the launcher that the operator uses for testing: its record is read instead of
// the launcher's own, and the launcher never updates itself while it is there.
inline constexpr char kDemoExe[] = "Demo.exe";
inline constexpr char kParameterDat[] = "Parameter.dat";
// Names the launcher copy that the next start deletes (after a relocation or a self-update).
inline constexpr char kDelDat[] = "del.dat";
inline constexpr char kSkinFile[] = "skin.css";
inline constexpr char kLocalDatabase[] = "Ziridizidir.db";

}  // namespace postern
