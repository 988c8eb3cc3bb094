// libFuzzer target for the account-store reader: any bytes must give either a
// mapping or StoreFormatError, and a mapping that was read must encode and read
// back to itself.

#include "platform_windows/account_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace censhuo::account_store;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    OrderedMap mapping;
    try {
        mapping = decode_mapping(bytes);
    } catch (const StoreFormatError&) {
        return 0;
    }
    const OrderedMap again = decode_mapping(encode_mapping(mapping));
    if (!(again == mapping))
        std::abort();
    return 0;
}
