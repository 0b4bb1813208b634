#pragma once
namespace postern {
class IntDictionary {};
}  // namespace postern
