/* The C entry points of the game's companion libraries, as the launcher calls them and as a
 * library (ours or an operator's) must export them. Plain C, so that any compiler can build a
 * library against it.
 *
 * The interface library (RizIzaravedu): starts the game for the launcher and, for games of
 * account mode 2, builds the account requests and decodes the login server's replies. The
 * login-hook library (Vornlog, account mode 1) carries the account requests for games of account
 * mode 1. Texts are GBK, zero-terminated unless a length goes with them.
 *
 * Threads: the launcher calls every entry point on its UI thread; a library may call its
 * callbacks on any thread, also before the call that was given the callback has returned. */
#ifndef POSTERN_GAMELIB_GAME_INTERFACE_H
#define POSTERN_GAMELIB_GAME_INTERFACE_H

#include <stdint.h>

#if defined(_WIN32)
#define POSTERN_GAME_CALL __stdcall
#else
#define POSTERN_GAME_CALL
#endif

/* How a library built against this header marks the entry points it exports (a DLL's export
 * table, a shared object built with hidden visibility). On 32-bit Windows the names must stay
 * undecorated ("InitGame", not "InitGame@24"): link such a library with --kill-at or a .def file. */
#if defined(_WIN32)
#define POSTERN_GAME_EXPORT __declspec(dllexport)
#else
#define POSTERN_GAME_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The interface library ---------------------------------------------------------------- */

/* The unpack has finished; the value is the library's own. */
typedef void(POSTERN_GAME_CALL* PosternUnpackDone)(int32_t value);
/* Unpack progress: `percent` (0 to 100) done; `value` is the library's own. */
typedef void(POSTERN_GAME_CALL* PosternUnpackProgress)(int32_t value, int32_t percent);
/* The started game has something to say (it ended, or took over the login): four values, the
 * third a text. */
typedef void(POSTERN_GAME_CALL* PosternGameCallback)(int32_t a, int32_t b, const char* text,
                                                      int32_t d);
/* One decoded reply of the login server: `kind` (0 registered, 1 registration refused, 2 password
 * changed, 3 change refused, 4 recovery succeeded with the password text at `data`, 5 recovery
 * refused, 6 verification picture at `data`, 7 verification finished), a signed 64-bit code in
 * two 32-bit halves, and the kind's data. */
typedef void(POSTERN_GAME_CALL* PosternDecodeResult)(int32_t kind, uint32_t code_low,
                                                      uint32_t code_high, const void* data,
                                                      int32_t length);

/* Prepares a game: the operator's key, the game folder ending in the path separator, the client
 * program's path, the client data path, the main window's handle and the launcher's process id.
 * A game handle; 0 when it failed. */
typedef intptr_t(POSTERN_GAME_CALL* PosternInitGame)(const char* key, const char* game_folder,
                                                      const char* client_program,
                                                      const char* client_data, intptr_t window,
                                                      int32_t process_id);
/* Starts unpacking the game's files and returns at once; `progress` reports, `done` ends it. */
typedef void(POSTERN_GAME_CALL* PosternUnpackGame)(intptr_t game, PosternUnpackDone done,
                                                    PosternUnpackProgress progress);
/* Starts the client with the 756-byte start record. 0 or more: started; -1 bad parameters, -2 more
 * clients than this server allows, -3 more clients than any server allows, -4 internal error. */
typedef int32_t(POSTERN_GAME_CALL* PosternStartGame)(intptr_t game, const void* start_record,
                                                      PosternGameCallback callback,
                                                      int32_t wait_ms);
/* The account requests: each writes its payload into `output` (`output_size` bytes) and returns
 * a value above 0 when it did. RegisterAccount takes the account record's first 174 bytes and its
 * last 101 bytes; its payload ends at the first zero byte. */
typedef int32_t(POSTERN_GAME_CALL* PosternRegisterAccount)(const void* record_head,
                                                            const void* record_tail, char* output,
                                                            int32_t output_size);
typedef int32_t(POSTERN_GAME_CALL* PosternChangePassword)(const char* account,
                                                           const char* old_password,
                                                           const char* new_password,
                                                           char* output, int32_t output_size);
typedef int32_t(POSTERN_GAME_CALL* PosternForgotPassword)(const char* account,
                                                           const char* question1,
                                                           const char* answer1,
                                                           const char* question2,
                                                           const char* answer2,
                                                           const char* birth_date, char* output,
                                                           int32_t output_size);
/* Feeds received bytes; non-zero when a whole reply was consumed (reported through `result`). */
typedef int32_t(POSTERN_GAME_CALL* PosternDecodeMessageStream)(const void* data, int32_t length,
                                                                PosternDecodeResult result);
/* The verification answer: `pair_count` (left, top) pairs of 32-bit values at `pairs`. */
typedef int32_t(POSTERN_GAME_CALL* PosternRandomCode)(const int32_t* pairs, int32_t pair_count,
                                                       char* output, int32_t output_size);

/* ---- The login-hook library --------------------------------------------------------------- */

/* A reply for the launcher: its byte count and bytes, a value, a text, a value. */
typedef void(POSTERN_GAME_CALL* PosternHookResult)(int32_t byte_count, const void* data,
                                                    int32_t value, const char* text,
                                                    int32_t value2);
/* Opens the library's way to the login server (host, its length, port). */
typedef int32_t(POSTERN_GAME_CALL* PosternHookInit)(const char* host, int32_t host_length,
                                                     int32_t port, PosternHookResult result);
/* Sends a request: its text and length; kind 1 registration, 2 recovery, 3 password change. */
typedef int32_t(POSTERN_GAME_CALL* PosternHookProcessMsgBegin)(const char* text, int32_t length,
                                                                int32_t kind);
typedef void(POSTERN_GAME_CALL* PosternHookUnInit)(void);

/* The exported names. */
#define POSTERN_INIT_GAME "InitGame"
#define POSTERN_UNPACK_GAME "UnpackGame"
#define POSTERN_START_GAME "StartGame"
#define POSTERN_REGISTER_ACCOUNT "RegisterAccount"
#define POSTERN_CHANGE_PASSWORD "ChangePassword"
#define POSTERN_FORGOT_PASSWORD "ForgotPassword"
#define POSTERN_DECODE_MESSAGE_STREAM "DecodeMessageStream"
#define POSTERN_RANDOM_CODE "RandomCode"
#define POSTERN_HOOK_INIT "Init"
#define POSTERN_HOOK_PROCESS_MSG_BEGIN "HookProcessMsgBegin"
#define POSTERN_HOOK_UNINIT "UnInit"

#ifdef __cplusplus
}
#endif

#endif
