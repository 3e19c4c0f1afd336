/* A library that loads fine but exports none of the adapter entry points. */
#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int qor_unrelated_entry(void) { return 7; }
