// A library that loads but exports no HmdDriverFactory.
extern "C" __attribute__((visibility("default"))) int NotADriver() { return 1; }
