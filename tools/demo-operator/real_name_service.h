#pragma once
// The demo operator's real-name service (POST /api/submitGameRealname): it reads the launcher's
// request (a JSON object of texts in UTF-8), accepts a well-formed one and refuses on purpose an
// identity-card number whose check digit is wrong and a full name of one character, so the demo
// shows both answers. Answers are JSON in UTF-8: {"code":1,"msg":...} accepts, code 0 refuses.
#include <string_view>

#include "answers.h"

namespace postern::demo {

Answer real_name_answer(std::string_view body);

// Eighteen characters: seventeen digits, then the check character of the national standard
// (the weighted sum of the digits modulo 11 picks it from "10X98765432"; "x" counts as "X").
bool identity_card_valid(std::string_view card);

}  // namespace postern::demo
