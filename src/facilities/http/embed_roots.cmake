# Writes OUT: a C++ source defining kassa::builtin_root_certificates() with the bytes of the PEM
# files BUNDLE and (when set and present) EXTRA.
# Usage: cmake -DBUNDLE=... [-DEXTRA=...] -DOUT=... -P embed_roots.cmake
file(READ "${BUNDLE}" pem)
if(EXTRA AND EXISTS "${EXTRA}")
    file(READ "${EXTRA}" extra_pem)
    string(APPEND pem "\n${extra_pem}")
endif()
string(FIND "${pem}" ")kassa_pem\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "the certificate text contains the literal's delimiter")
endif()
set(text "// Generated at build time from ${BUNDLE}; do not edit.\n")
string(APPEND text "#include \"facilities/http/root_certs.hpp\"\n\nnamespace kassa {\n\n")
string(APPEND text "namespace {\nconstexpr char pem[] = R\"kassa_pem(${pem})kassa_pem\";\n}  // namespace\n\n")
string(APPEND text "std::string_view builtin_root_certificates() noexcept { return {pem, sizeof(pem) - 1}; }\n\n")
string(APPEND text "}  // namespace kassa\n")
file(WRITE "${OUT}.tmp" "${text}")
file(RENAME "${OUT}.tmp" "${OUT}")
