/*
 * The variable's whole text is compared, so unset, "true" or "1 " all leave skipping off.
 */
#include "base/run/run_options.h"

#include <cstdlib>
#include <string>

namespace censhuo::collection {

RunOptions options_from_environment()
{
    RunOptions options;
    const char* skip = std::getenv(kSkipUploadedVariable);
    options.skip_uploaded = skip && std::string(skip) == "1";
    return options;
}

} // namespace censhuo::collection
