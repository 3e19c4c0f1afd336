/* A library that loads fine but exports none of the adapter entry points. */
__attribute__((visibility("default"))) int qor_unrelated_entry(void) { return 7; }
