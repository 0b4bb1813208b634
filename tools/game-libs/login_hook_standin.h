#pragma once
// Our stand-in for the login-hook library of account mode 1 (libpostern-loginhook-standin.so, a DLL on Windows;
// the demo and the tests put it in place under the name the launch expects for that mode). It
// exports Init, HookProcessMsgBegin and UnInit (gamelib/game_interface.h), records every call
// beside itself (standin_support.h) and answers like a login server would, from accounts it keeps
// in memory for the life of the process. It talks to no server.
//
// Every answer goes to the result callback given to Init, on the calling thread before the call
// returns: (the answer's byte count, its bytes, 0, a text, 0). The text is the answer itself,
// except for a recovered password (below). All texts are GBK.
// - Init (host, length, port): kConnectedAnswer when the host is not empty and the port is 1 to
//   65535, else kNotConnectedAnswer. Returns 1 when connected, else 0.
// - HookProcessMsgBegin (text, length, kind), the text's fields split at TABs; returns 1 when the
//   request was answered, 0 before Init, after UnInit or for another kind:
//   kind 1, registration (account, password, full name, question 1, answer 1, name@id, "",
//     question 2, answer 2, birth date): a new account gets kRegisteredAnswer (143 bytes); a known
//     one kAccountTakenAnswer; fewer fields or an empty account or password
//     kRegistrationFailedAnswer.
//   kind 3, password change (account, old password, new password): kPasswordChangedAnswer when
//     the old password is the account's (the password is then changed); else
//     kChangeRefusedAnswer (28 bytes).
//   kind 2, recovery (account, question 1, answer 1, question 2, answer 2, birth date):
//     kRecoveredAnswer (14 bytes) with the account's password as the text when all five match;
//     else kRecoveryRefusedAnswer (28 bytes).
// - UnInit: disconnects; the accounts stay.
#include <string_view>

namespace postern::standin {

// "您的帐号创建成功。\r\n请您妥善保管您的帐号和密码，并且不要因任何原因把帐号和密码告诉任何其他人。\r\n
// 如果忘记了密码,你可以通过密码找回功能重新找回。"
inline constexpr std::string_view kRegisteredAnswer =
    "\xC4\xFA\xB5\xC4\xD5\xCA\xBA\xC5\xB4\xB4\xBD\xA8\xB3\xC9\xB9\xA6\xA1\xA3\r\n"
    "\xC7\xEB\xC4\xFA\xCD\xD7\xC9\xC6\xB1\xA3\xB9\xDC\xC4\xFA\xB5\xC4\xD5\xCA\xBA\xC5\xBA\xCD"
    "\xC3\xDC\xC2\xEB\xA3\xAC\xB2\xA2\xC7\xD2\xB2\xBB\xD2\xAA\xD2\xF2\xC8\xCE\xBA\xCE\xD4\xAD"
    "\xD2\xF2\xB0\xD1\xD5\xCA\xBA\xC5\xBA\xCD\xC3\xDC\xC2\xEB\xB8\xE6\xCB\xDF\xC8\xCE\xBA\xCE"
    "\xC6\xE4\xCB\xFB\xC8\xCB\xA1\xA3\r\n"
    "\xC8\xE7\xB9\xFB\xCD\xFC\xBC\xC7\xC1\xCB\xC3\xDC\xC2\xEB,\xC4\xE3\xBF\xC9\xD2\xD4\xCD\xA8"
    "\xB9\xFD\xC3\xDC\xC2\xEB\xD5\xD2\xBB\xD8\xB9\xA6\xC4\xDC\xD6\xD8\xD0\xC2\xD5\xD2\xBB\xD8"
    "\xA1\xA3";
// "输入的帐号或原始密码不正确！"
inline constexpr std::string_view kChangeRefusedAnswer =
    "\xCA\xE4\xC8\xEB\xB5\xC4\xD5\xCA\xBA\xC5\xBB\xF2\xD4\xAD\xCA\xBC\xC3\xDC\xC2\xEB\xB2\xBB"
    "\xD5\xFD\xC8\xB7\xA3\xA1";
// "此帐号不存在或答案不正确！！"
inline constexpr std::string_view kRecoveryRefusedAnswer =
    "\xB4\xCB\xD5\xCA\xBA\xC5\xB2\xBB\xB4\xE6\xD4\xDA\xBB\xF2\xB4\xF0\xB0\xB8\xB2\xBB\xD5\xFD"
    "\xC8\xB7\xA3\xA1\xA3\xA1";

// "连接服务器成功！"
inline constexpr std::string_view kConnectedAnswer =
    "\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7\xB3\xC9\xB9\xA6\xA3\xA1";
// "服务器连接失败！"
inline constexpr std::string_view kNotConnectedAnswer =
    "\xB7\xFE\xCE\xF1\xC6\xF7\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC\xA3\xA1";
// "帐号已被其他的玩家使用了。"
inline constexpr std::string_view kAccountTakenAnswer =
    "\xD5\xCA\xBA\xC5\xD2\xD1\xB1\xBB\xC6\xE4\xCB\xFB\xB5\xC4\xCD\xE6\xBC\xD2\xCA\xB9"
    "\xD3\xC3\xC1\xCB\xA1\xA3";
// "帐号创建失败，请确认帐号是否包括空格、及非法字符！"
inline constexpr std::string_view kRegistrationFailedAnswer =
    "\xD5\xCA\xBA\xC5\xB4\xB4\xBD\xA8\xCA\xA7\xB0\xDC\xA3\xAC\xC7\xEB\xC8\xB7\xC8\xCF"
    "\xD5\xCA\xBA\xC5\xCA\xC7\xB7\xF1\xB0\xFC\xC0\xA8\xBF\xD5\xB8\xF1\xA1\xA2\xBC\xB0"
    "\xB7\xC7\xB7\xA8\xD7\xD6\xB7\xFB\xA3\xA1";
// "密码修改成功。"
inline constexpr std::string_view kPasswordChangedAnswer =
    "\xC3\xDC\xC2\xEB\xD0\xDE\xB8\xC4\xB3\xC9\xB9\xA6\xA1\xA3";
// "密码找回成功！"
inline constexpr std::string_view kRecoveredAnswer =
    "\xC3\xDC\xC2\xEB\xD5\xD2\xBB\xD8\xB3\xC9\xB9\xA6\xA3\xA1";

}  // namespace postern::standin
