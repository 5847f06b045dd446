// Found first on the include path of the keymap reader built without
// toml++: including the TOML reader there is an error.
#error "the keymap reader built with NOLU_TOOL_WITHOUT_TOML includes toml++"
