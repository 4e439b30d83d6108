// Calls of the formatting functions whose formats do not fit their arguments: each case
// is compiled on its own by the check `format_misuse` and must be refused, with the
// message of the check that refuses it. The first case, the same calls with fitting
// formats, must compile.

#include <string>

#include "common/format.h"
#include "logger/logger.h"

void formatting(int n, const std::string& s) {
    using gw::logger::LogLevel;
#if defined(CASE_FITTING_FORMATS)  // compiles
    (void)gw::Sprintf("missing %s and %d", s, n);
    (void)gw::Sprintf("extra %d %s", n, s);
    (void)gw::Sprintf("100%% of %q, %v", s, n);
    (void)gw::Sprintf("trailing %%");
    (void)gw::Sprintf(gw::RuntimeFormat(s), n, s);
    gw::logger::Printf(LogLevel::INFO, "%s %s", s, s);
    gw::logger::PrintWarningf("skipping rule %d", n);
#elif defined(CASE_PLACEHOLDER_WITHOUT_ARGUMENT)       // fails: formatHasMorePlaceholdersThanArguments
    (void)gw::Sprintf("missing %s and %d", s);
#elif defined(CASE_ARGUMENT_WITHOUT_PLACEHOLDER)       // fails: formatHasMoreArgumentsThanPlaceholders
    (void)gw::Sprintf("extra", n, s);
#elif defined(CASE_ESCAPED_PERCENT_IS_NO_PLACEHOLDER)  // fails: formatHasMoreArgumentsThanPlaceholders
    (void)gw::Sprintf("100%% of it", n);
#elif defined(CASE_UNKNOWN_VERB)                       // fails: formatHasPercentSignThatStartsNoPlaceholder
    (void)gw::Sprintf("%x stays", n);
#elif defined(CASE_PRINTF_WIDTH)                       // fails: formatHasPercentSignThatStartsNoPlaceholder
    (void)gw::Sprintf("%012d", n);
#elif defined(CASE_TRAILING_PERCENT)                   // fails: formatHasPercentSignThatStartsNoPlaceholder
    (void)gw::Sprintf("trailing %");
#elif defined(CASE_LOG_PRINTF)                         // fails: formatHasMorePlaceholdersThanArguments
    gw::logger::Printf(LogLevel::INFO, "%s %s", s);
#elif defined(CASE_LOG_PRINT_WARNINGF)                 // fails: formatHasMoreArgumentsThanPlaceholders
    gw::logger::PrintWarningf("skipping rule %d", n, s);
#elif defined(CASE_FORMAT_NOT_KNOWN_AT_COMPILE_TIME)   // fails: not a constant expression
    (void)gw::Sprintf(s, n);
#endif
}
