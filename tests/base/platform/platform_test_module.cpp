// A module file for the platform tests: one exported entry.

#if defined(_WIN32)
#define TEST_MODULE_EXPORT __declspec(dllexport)
#else
#define TEST_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TEST_MODULE_EXPORT int censhuo_platform_test_twice(int value) { return value * 2; }
