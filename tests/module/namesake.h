// A library that exports the module's function names with bodies of its
// own, as an unrelated library in the same process might: each returns -99
// and notes that it was called.
#ifndef NOLU_TESTS_MODULE_NAMESAKE_H
#define NOLU_TESTS_MODULE_NAMESAKE_H

extern "C" {
// How often any of its functions was called, and the name of the first.
int namesake_calls(void);
const char *namesake_first(void);
void namesake_forget(void);
}

#endif
