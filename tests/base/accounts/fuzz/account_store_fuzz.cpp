// libFuzzer target for the account-store reader: any bytes must give either a
// mapping or StoreFormatError, a mapping that was read must encode and read
// back to itself, and the reader of a store's file (which reads it a block at a
// time) must agree with the reader of the bytes in memory.

#include "base/accounts/account_store.h"
#include "base/accounts/ordered_map.h"
#include "base/accounts/store_codec.h"

#include "base/util/protected_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <unistd.h>

namespace {

// One folder per fuzzing process, also its home folder; removed at exit.
struct Scratch {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("account_store_fuzz_" + std::to_string(::getpid()));
    Scratch()
    {
        std::filesystem::create_directories(folder);
        setenv("HOME", folder.c_str(), 1);
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

std::filesystem::path scratch_file()
{
    static const Scratch scratch;
    return scratch.folder / "store.pkl";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace censhuo::account_store;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto file = scratch_file();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    OrderedMap mapping;
    try {
        mapping = decode_mapping(bytes);
    } catch (const StoreFormatError&) {
        try {
            (void)load_accounts(file);
        } catch (const StoreFormatError&) {
            return 0;
        }
        std::abort(); // the file reader took what the memory reader refused
    }
    const OrderedMap again = decode_mapping(encode_mapping(mapping));
    if (!(again == mapping))
        std::abort();

    const Accounts accounts = load_accounts(file); // must not throw: the bytes are a store
    if (accounts.names() != mapping.names())
        std::abort();
    for (const auto& [name, value] : mapping.entries())
        if (!censhuo::is_protected(value) && *accounts.password(name) != value)
            std::abort();
    return 0;
}
