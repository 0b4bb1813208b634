#pragma once
// Our stand-in for the game's interface library (libpostern-interface-standin.so, on Windows
// libpostern-interface-standin.dll; the demo and the tests put it in place as
// Modules/RizIzaravedu.dll). It exports the entry points of
// gamelib/game_interface.h and records every call beside itself (standin_support.h).
//
// Starting a game
// - InitGame checks its arguments: a key that is not empty, a game folder that is absolute and
//   ends in "/" (on Windows "/" or "\\", alike there), a client program and a client data path
//   that are plain names directly inside that folder. It returns a game handle (1, 2, ...), or 0 when an argument is wrong. The paths
//   are the launcher's GBK texts; the library finds them on disk by their names here.
// - UnpackGame reports, on a thread of its own, the progress 0, 10, ..., 100 (its first value the
//   game handle), pausing between steps (POSTERN_STANDIN_UNPACK_STEP_MS milliseconds, 100 when
//   unset), then calls done with 1. An unknown handle, or no thread to be had, calls done with 0
//   at once.
// - StartGame reads the start record (launch/client_records.h) and checks it: the game folder's
//   name in its folder field, an address and a port other than 0, a width and a height other
//   than 0, the fixed byte 1. It starts the game folder's Client.exe as a child of the calling
//   process, with the game folder as its working folder and one argument: the record's values as
//   the login-hook path's parameter text (hook_parameter_text), so the stand-in client reads them
//   the same way on both paths. It returns 0. Errors: -1 an unknown handle or a bad record, -4 a
//   client that cannot be started. The record's values are in the call record. Right after the
//   start, before it returns, it calls the game callback with (0, 0, the client program's path,
//   its process id): the game runs, and the launcher steps aside. A thread of the library reaps
//   the client when it ends. The wait argument is recorded only: the start itself reports whether
//   the client could be started.
//
// Knobs (standin-knobs.txt in the game folder, see standin_support.h):
//   init_game=0       InitGame fails (returns 0) whatever its arguments.
//   start_game=N      StartGame returns N at once and starts nothing (N = -1 to -4 reach the
//                     launcher's messages, another negative N none).
//   game_callback=at_end
//                     StartGame does not report the start; when the client ends, the game
//                     callback gets (1, its exit code or -1 when a signal ended it, the client
//                     program's path, its process id) from the library's thread.
//
// Account requests: the payloads are the launcher's own login requests, so one login server
// serves account modes 0 and 2 alike. Each is a zero-terminated text written into the output
// buffer: the request's encoded message header followed by the 6-bit encoding of its body
// (account/login_codec.h). The value returned is the payload's length, or 0 (nothing written)
// when an argument is missing or the buffer is too small.
// - RegisterAccount: MSG_REGISTER_ACCOUNT with the 275-byte record put together from its two parts;
//   0 when the account slot is empty.
// - ChangePassword: MSG_CHANGE_PASSWORD, account TAB old password TAB new password (the account
//   lower-cased); 0 when the account is empty.
// - ForgotPassword: MSG_RECOVER_PASSWORD, account TAB question 1 TAB answer 1 TAB question 2 TAB
//   answer 2 TAB birth date (the account lower-cased); 0 when the account is empty.
// - RandomCode: kVerifyAnswerRequest with the pairs as they came (left, top; 32-bit
//   little-endian each); 0 when the count is below 1.
//
// Replies: DecodeMessageStream reads the login server's reply frames in the launcher's own form,
// "#", the 22-character encoded header, the encoded body, "!" (any bytes before a "#" are
// skipped). It keeps nothing between calls: the launcher keeps the bytes of an unfinished frame
// and feeds them again. For each whole frame with a known message id it calls the result callback
// with the kind, the header's result code as the 64-bit code, and the data:
//   MSG_ACCOUNT_CREATED 0, MSG_ACCOUNT_REFUSED 1, MSG_PASSWORD_CHANGED 2, MSG_CHANGE_REFUSED 3,
//   MSG_RECOVERY_SUCCEEDED 4 (data: the decoded body, the password text, zero-terminated),
//   MSG_RECOVERY_REFUSED 5, kVerifyPictureReply 6 (data: the decoded body, the verification data),
//   kVerifyFinishedReply 7.
// It returns 1 when at least one frame was consumed, else 0.
#include <cstdint>

namespace postern::standin {

// The verification messages, which only account mode 2 knows: the answer to a verification
// picture (a request) and the picture and the end of the verification (replies).
inline constexpr std::uint16_t kVerifyAnswerRequest = 3012;
inline constexpr std::uint16_t kVerifyPictureReply = 1007;
inline constexpr std::uint16_t kVerifyFinishedReply = 1008;

// The environment variable with the pause between two unpack steps, in milliseconds.
inline constexpr const char* kUnpackStepVariable = "POSTERN_STANDIN_UNPACK_STEP_MS";

}  // namespace postern::standin
