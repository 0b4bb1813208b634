/*
 * Answers the real-name check of a registration: the JSON body must be an object whose six listed
 * members are all texts, then the identity-card number's check character and the name's length
 * decide the verdict. Each answer is a small JSON object whose code is 1 when accepted and 0
 * otherwise, with status 400 only for a malformed request.
 */
#include "real_name_service.h"

#include <array>
#include <string>

#include "base/text_codecs.h"
#include "data/json_document.h"

namespace postern::demo {
namespace {

// Each of the first 17 digits is multiplied by its weight; the sum modulo 11 indexes
// kCheckCharacters, so a remainder of 0 asks for '1' and a remainder of 2 for 'X' as the
// eighteenth character.
constexpr std::array<int, 17> kWeights = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
constexpr std::string_view kCheckCharacters = "10X98765432";
constexpr const char* kJson = "application/json; charset=utf-8";
// The request's members, all texts.
constexpr std::array<std::string_view, 6> kMembers = {"groupName", "serverName", "channelSign",
                                                      "cardNo",    "realName",   "gameAccount"};

Answer verdict(int status, int code, std::string_view message_utf8) {
  return {status, kJson,
          "{\"code\":" + std::to_string(code) + ",\"msg\":\"" + std::string(message_utf8) + "\"}"};
}

// Characters of a UTF-8 text (its bytes that start one).
std::size_t characters(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) {
    // Counts bytes outside 0x80 to 0xBF, the UTF-8 continuation range: a two-character Chinese
    // name of six bytes counts 2.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace

bool identity_card_valid(std::string_view card) {
  if (card.size() != 18) return false;
  int sum = 0;
  for (std::size_t i = 0; i < kWeights.size(); ++i) {
    if (card[i] < '0' || card[i] > '9') return false;
    sum += (card[i] - '0') * kWeights[i];
  }
  // A lowercase 'x' is taken as 'X'; the eighteenth character need not be a digit, it only has to
  // equal the computed one.
  const char check = card[17] == 'x' ? 'X' : card[17];
  return check == kCheckCharacters[static_cast<std::size_t>(sum % 11)];
}

Answer real_name_answer(std::string_view body) {
  JsonDocument request;
  // The UTF-8 body is converted to GBK before parsing, so get_text below returns GBK texts.
  const bool parsed = request.parse(utf8_to_gbk(Utf8View(body)));
  bool well_formed = parsed && request.engine()->kind() == JsonValue::Kind::kObject;
  // Stops at the first member whose type is not text.
  for (std::string_view member : kMembers) {
    if (!well_formed) break;
    well_formed = request.type_of(member) == kJsonTypeString;
  }
  if (!well_formed) return verdict(400, 0, "请求格式不正确");
  // The texts as UTF-8 again, for counting characters.
  const Utf8String name = gbk_to_utf8_text(request.get_text("realName"));
  const GbkString card = request.get_text("cardNo");
  // The card is checked before the name, so a request with both wrong gets the card's message.
  if (!identity_card_valid(card)) return verdict(200, 0, "身份证号码不正确,请核对后重新输入");
  if (characters(name) < 2) return verdict(200, 0, "姓名至少需要两个字");
  return verdict(200, 1, "实名认证成功");
}

}  // namespace postern::demo
