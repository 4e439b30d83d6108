/*
 * Builds Settings from a TOML file and environment variables, with one table row per setting.
 * loadSettingsFile first checks the file's permissions and refuses unknown keys, then walks the
 * table in order. Each value comes from the file, is replaced by a non-empty environment variable,
 * is checked and normalised by its Kind, falls back to a derived default, and is stored by the
 * row's apply. Private keys bypass this and arrive as a Secret, either from a key file or from the
 * environment. Derived defaults read settings applied earlier, so the order of the table is part
 * of the behaviour.
 */
#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "common/format.h"
#include "common/io.h"
#include "common/wiping.h"

namespace gw::settings {
namespace {

enum class Kind {
    Text,
    HttpsURL,        // https://host[:port], no path
    HttpsBaseURL,    // https://…/ ending in "/"
    HexKey,          // 64 lower-case hexadecimal characters (or empty)
    PrivateKeyFile,  // a file holding the private key, readable by its owner only
    PrivateKey,      // the private key itself (environment only)
    ReadableFile,
    Port,
    Seconds,
    Count,
    Bytes,     // a size in bytes, from 1 KiB to 1 TiB
    Attempts,  // 1 to 100
    Polling,   // "adaptive" or "fixed"
};

// A default made from the settings read before (above in the table). Plain defaults are
// the member initialisers of the settings' types.
using DerivedDefault = std::function<std::string(const Settings&)>;

// apply receives checked text and parses numbers itself with stoi, stol or stoll; check has
// already limited such text to whole numbers within range.
struct Entry {
    std::string key;  // dotted TOML key
    std::string env;  // overriding environment variable
    Kind kind;
    std::function<void(Settings&, std::string)> apply;
    bool fileAllowed = true;  // false: may only come from the environment
    // The value a setting left absent or empty takes, made from settings earlier in the
    // table; an empty result leaves it as it is.
    DerivedDefault derivedDefault = nullptr;
    // Instead of `apply`, for the private key (PrivateKeyFile, PrivateKey).
    std::function<void(Settings&, Secret)> applySecret = nullptr;
};

// "<prefix><base_dn>" once the base DN is known.
DerivedDefault underBaseDN(std::string prefix) {
    // An empty base DN yields an empty string, which loadSettingsFile treats as no default, so the
    // group keeps its initialiser.
    return [prefix = std::move(prefix)](const Settings& s) {
        return s.directory.baseDN.empty() ? std::string() : prefix + s.directory.baseDN;
    };
}

// The fixed rows come first, and each environment then adds a url row followed by a ca_file row.
// Derived defaults see only rows already applied: base_dn comes before both group rows, and
// cloud_director.ca_file and the environment's url come before its ca_file.
std::vector<Entry> entries(const std::vector<std::string>& environments) {
    std::vector<Entry> table = {
        {"password_manager.url", "GATEWRIGHT_TPM_URL", Kind::HttpsBaseURL,
         [](Settings& s, std::string v) { s.passwordManager.baseURL = std::move(v); }},
        {"password_manager.tpmPubKey", "GATEWRIGHT_TPM_PUB_KEY", Kind::HexKey,
         [](Settings& s, std::string v) { s.passwordManager.publicKey = std::move(v); }},
        {"password_manager.tpmPrivKeyFile", "GATEWRIGHT_TPM_PRIV_KEY_FILE", Kind::PrivateKeyFile, nullptr, true,
         nullptr, [](Settings& s, Secret key) { s.passwordManager.privateKey = std::move(key); }},
        {"password_manager.tpmPrivKey", "GATEWRIGHT_TPM_PRIV_KEY", Kind::PrivateKey, nullptr, false, nullptr,
         [](Settings& s, Secret key) { s.passwordManager.privateKey = std::move(key); }},
        {"password_manager.search_term", "GATEWRIGHT_TPM_SEARCH_TERM", Kind::Text,
         [](Settings& s, std::string v) { s.passwordManager.searchTerm = std::move(v); }},
        {"password_manager.ca_file", "GATEWRIGHT_TPM_CA_FILE", Kind::ReadableFile,
         [](Settings& s, std::string v) { s.passwordManager.caFile = std::move(v); }},
        {"password_manager.max_answer_bytes", "GATEWRIGHT_TPM_MAX_ANSWER_BYTES", Kind::Bytes,
         [](Settings& s, std::string v) { s.passwordManager.maxAnswerBytes = std::stoll(v); }},
        {"directory.host", "GATEWRIGHT_AD_HOST", Kind::Text,
         [](Settings& s, std::string v) { s.directory.host = std::move(v); }},
        {"directory.port", "GATEWRIGHT_AD_PORT", Kind::Port,
         [](Settings& s, std::string v) { s.directory.port = std::stoi(v); }},
        {"directory.base_dn", "GATEWRIGHT_AD_BASE_DN", Kind::Text,
         [](Settings& s, std::string v) { s.directory.baseDN = std::move(v); }},
        {"directory.operators_group", "GATEWRIGHT_AD_OPERATORS_GROUP", Kind::Text,
         [](Settings& s, std::string v) { s.directory.operatorsGroupDN = std::move(v); }, true,
         underBaseDN("CN=Auth_VDC_Migration,OU=Groups,")},
        {"directory.admins_group", "GATEWRIGHT_AD_ADMINS_GROUP", Kind::Text,
         [](Settings& s, std::string v) { s.directory.adminsGroupDN = std::move(v); }, true,
         underBaseDN("CN=right-qorvex-admin,OU=Tools,OU=Groups,")},
        {"directory.ca_file", "GATEWRIGHT_AD_CA_FILE", Kind::ReadableFile,
         [](Settings& s, std::string v) { s.directory.caFile = std::move(v); }},
        {"directory.timeout_seconds", "GATEWRIGHT_AD_TIMEOUT", Kind::Seconds,
         [](Settings& s, std::string v) { s.directory.timeoutSeconds = std::stoi(v); }},
        {"cloud_director.request_timeout_seconds", "GATEWRIGHT_VCD_REQUEST_TIMEOUT", Kind::Seconds,
         [](Settings& s, std::string v) { s.cloudDirector.requestTimeoutSeconds = std::stoi(v); }},
        {"cloud_director.task_timeout_seconds", "GATEWRIGHT_VCD_TASK_TIMEOUT", Kind::Seconds,
         [](Settings& s, std::string v) { s.cloudDirector.taskTimeoutSeconds = std::stoi(v); }},
        {"cloud_director.busy_retry_attempts", "GATEWRIGHT_VCD_BUSY_RETRY_ATTEMPTS", Kind::Attempts,
         [](Settings& s, std::string v) { s.cloudDirector.busyRetryAttempts = std::stoi(v); }},
        {"cloud_director.busy_retry_max_wait_seconds", "GATEWRIGHT_VCD_BUSY_RETRY_MAX_WAIT", Kind::Seconds,
         [](Settings& s, std::string v) { s.cloudDirector.busyRetryMaxWaitSeconds = std::stoi(v); }},
        {"cloud_director.max_concurrent_requests", "GATEWRIGHT_VCD_MAX_CONCURRENT_REQUESTS", Kind::Attempts,
         [](Settings& s, std::string v) { s.cloudDirector.maxConcurrentRequests = std::stoi(v); }},
        // Checked to be "adaptive" or "fixed".
        {"cloud_director.task_polling", "GATEWRIGHT_VCD_TASK_POLLING", Kind::Polling,
         [](Settings& s, std::string v) { s.cloudDirector.adaptiveTaskPolling = v.starts_with('a'); }},
        {"cloud_director.ca_file", "GATEWRIGHT_VCD_CA_FILE", Kind::ReadableFile,
         [](Settings& s, std::string v) { s.cloudDirector.caFile = std::move(v); }},
        {"cloud_director.max_public_addresses", "GATEWRIGHT_MAX_PUBLIC_ADDRESSES", Kind::Count,
         [](Settings& s, std::string v) { s.maxPublicAddresses = std::stol(v); }},
        {"cloud_director.max_collection_bytes", "GATEWRIGHT_VCD_MAX_COLLECTION_BYTES", Kind::Bytes,
         [](Settings& s, std::string v) { s.cloudDirector.maxCollectionBytes = std::stoll(v); }},
    };
    for (const std::string& name : environments) {
        table.push_back(
            {"environments." + name + ".url", environmentVariableFor(name, "url"), Kind::HttpsURL,
             [name](Settings& s, std::string v) { s.cloudDirector.environments[name].url = std::move(v); }});
        // An environment that is configured at all uses cloud_director.ca_file unless it has its own.
        table.push_back(
            {"environments." + name + ".ca_file", environmentVariableFor(name, "ca_file"), Kind::ReadableFile,
             [name](Settings& s, std::string v) { s.cloudDirector.environments[name].caFile = std::move(v); }, true,
             [name](const Settings& s) {
                 // The entry exists only once an earlier apply has used operator[] on it, such as
                 // the url row given any value, even an empty one; otherwise the default is empty.
                 return s.cloudDirector.environments.contains(name) ? s.cloudDirector.caFile : std::string();
             }});
    }
    return table;
}

bool isLowerHex64(std::string_view v) {
    return v.size() == 64 &&
           std::all_of(v.begin(), v.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool startsWithHttps(std::string_view v) {
    if (v.size() < 8) return false;
    std::string scheme(v.substr(0, 8));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme == "https://" && v.size() > 8 && v[8] != '/';
}

bool parseInt(const std::string& v, long min, long max, long& out) {
    const char* first = v.data();
    const char* last = v.data() + v.size();
    auto [ptr, ec] = std::from_chars(first, last, out);
    // from_chars takes no leading '+' or space, and ptr == last refuses trailing text, so "30s"
    // and " 30" fail. Empty text fails as well.
    return ec == std::errc() && ptr == last && out >= min && out <= max;
}

std::string modeText(mode_t mode) {
    char text[8];
    // Only permission bits are shown, as four octal digits: mode 0100644 is shown as "0644".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Reads a private key file, refusing one that group or others may read. The checks are
// made on the file that was opened, and the key goes from a wiped buffer straight into
// the Secret.
Result<Secret> readKeyFile(const std::string& path) {
    const auto unreadable = [&] { return Error(Sprintf("key file %s cannot be read", path), Errc::Settings); };
    // Not blocking: a FIFO in its place is refused below instead of waiting for a writer.
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return unreadable();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return unreadable();
    if (!S_ISREG(st.st_mode)) return Error(Sprintf("key file %s is not a regular file", path), Errc::Settings);
    // A non-regular file (directory, FIFO, device) is refused above. Any group or other bit
    // refuses the file: 0600 and 0400 pass, while 0640 fails.
    if ((st.st_mode & 077) != 0) {
        return Error(Sprintf("key file %s is accessible by group or others (mode %s); "
                             "it must be readable by its owner only (chmod 600)",
                             path, modeText(st.st_mode)),
                     Errc::Settings);
    }
    const auto notAKey = [&] {
        return Error(Sprintf("key file %s must hold 64 lower-case hexadecimal characters", path), Errc::Settings);
    };
    // A key and its line end fit with room to spare; a longer file holds no key.
    std::array<char, 128> buffer{};
    struct Wiper {
        std::array<char, 128>& bytes;
        ~Wiper() { WipeBytes(bytes.data(), bytes.size()); }
    } wiper{buffer};
    // The Wiper's destructor clears the buffer on every return below, including after the Secret
    // has been built from it.
    const IoResult got = readFull(fd.get(), buffer);
    if (!got) return unreadable();
    // A full buffer means the file holds at least 128 bytes, more than a key with any line end.
    if (got.size == buffer.size()) return notAKey();
    std::size_t used = got.size;
    while (used > 0 && (buffer[used - 1] == '\n' || buffer[used - 1] == '\r' || buffer[used - 1] == ' ')) --used;
    if (!isLowerHex64(std::string_view(buffer.data(), used))) return notAKey();
    return Secret(std::string(buffer.data(), used));
}

// The text of the settings file, refused when group or others may write it: the file
// names the servers that receive credentials and the CAs that vouch for them.
Result<std::string> readSettingsText(const std::string& path) {
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return Error(Sprintf("cannot be read (%s)", std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error(Sprintf("cannot be read (%s)", std::strerror(errno)));
    // Only write bits for group or others count: 0644 and 0640 pass, while 0664 and 0646 fail.
    if ((st.st_mode & 022) != 0) {
        return Error(Sprintf("can be written by group or others (mode %s); only its owner may write it (chmod go-w %s)",
                             modeText(st.st_mode), path));
    }
    std::string text;
    std::array<char, 4096> chunk;
    for (;;) {
        const IoResult got = readFull(fd.get(), chunk);
        if (!got) return Error(Sprintf("cannot be read (%s)", std::strerror(got.error)));
        text.append(chunk.data(), got.size);
        // Reading stops at the first chunk shorter than 4096 bytes.
        if (got.size < chunk.size()) return text;
    }
}

// Checks one value; returns the text to store or a problem description.
Result<std::string> check(Kind kind, std::string value) {
    // Only HttpsURL rewrites the value; every other kind returns it unchanged or refuses it. Empty
    // text passes the text, URL, key and file kinds but fails every numeric kind and Polling, so a
    // numeric key set to "" in the file is refused.
    switch (kind) {
        case Kind::Text:
            return value;
        case Kind::HttpsURL:
            if (value.empty()) return value;
            if (!startsWithHttps(value)) return Error("must be an https:// URL");
            while (!value.empty() && value.back() == '/') value.pop_back();
            if (value.find('/', 8) != std::string::npos) return Error("must name only scheme, host and port (no path)");
            return value;
        case Kind::HttpsBaseURL:
            if (value.empty()) return value;
            if (!startsWithHttps(value)) return Error("must be an https:// URL");
            if (value.back() != '/') return Error("must end with \"/\"");
            return value;
        case Kind::HexKey:
            if (!value.empty() && !isLowerHex64(value)) return Error("must be 64 lower-case hexadecimal characters");
            return value;
        case Kind::PrivateKeyFile:
        case Kind::PrivateKey:
            // Secrets never pass through here (loadSettingsFile).
            return value;
        case Kind::ReadableFile: {
            if (value.empty()) return value;
            std::ifstream in(value);
            if (!in) return Error(Sprintf("file %s cannot be read", value));
            return value;
        }
        case Kind::Port: {
            long n = 0;
            if (!parseInt(value, 1, 65535, n)) return Error("must be a port number from 1 to 65535");
            return value;
        }
        case Kind::Seconds: {
            long n = 0;
            // 86400 * 7 is one week in seconds, 604800; 1L << 24 below is 16777216.
            if (!parseInt(value, 1, 86400 * 7, n)) return Error("must be a whole number of seconds from 1 to 604800");
            return value;
        }
        case Kind::Count: {
            long n = 0;
            if (!parseInt(value, 1, 1L << 24, n)) return Error("must be a whole number from 1 to 16777216");
            return value;
        }
        case Kind::Bytes: {
            long n = 0;
            // 1L << 10 and 1L << 40 are 1 KiB and 1 TiB.
            if (!parseInt(value, 1L << 10, 1L << 40, n)) {
                return Error("must be a whole number of bytes from 1024 to 1099511627776");
            }
            return value;
        }
        case Kind::Attempts: {
            long n = 0;
            if (!parseInt(value, 1, 100, n)) return Error("must be a whole number from 1 to 100");
            return value;
        }
        case Kind::Polling:
            if (value != "adaptive" && value != "fixed") return Error("must be \"adaptive\" or \"fixed\"");
            return value;
    }
    // Reached only for a value outside the enum, which passes through unchecked.
    return value;
}

// The TOML value at a dotted key as text, or nullopt when absent.
Result<std::optional<std::string>> tomlValue(const toml::table& root, const std::string& key) {
    const toml::node_view<const toml::node> node = root.at_path(key);
    if (!node) return std::optional<std::string>{};
    // at_path follows the dotted key through nested tables. An integer becomes its decimal text,
    // so port = 636 and port = "636" reach check alike. Booleans, floats, arrays and tables at the
    // key are refused.
    if (const auto* s = node.as_string()) return std::optional<std::string>{s->get()};
    if (const auto* i = node.as_integer()) return std::optional<std::string>{std::to_string(i->get())};
    return Error("has the wrong type (expected a string or an integer)");
}

// The first key of the file that is not among `known`, if any.
std::optional<std::string> firstUnknownKey(const toml::table& root, const std::set<std::string>& known) {
    // Depth-first walk with an explicit stack, building each value's dotted path from the keys of
    // its tables. Only leaf values are compared, so an unknown table holding no values passes, and
    // the walk order decides which unknown key is reported.
    std::vector<std::pair<std::string, const toml::table*>> stack{{"", &root}};
    while (!stack.empty()) {
        auto [prefix, table] = stack.back();
        stack.pop_back();
        for (const auto& [k, v] : *table) {
            const std::string key = prefix.empty() ? std::string(k.str()) : prefix + "." + std::string(k.str());
            if (const auto* sub = v.as_table()) {
                stack.emplace_back(key, sub);
            } else if (!known.contains(key)) {
                return key;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Upper-cases letters and digits and turns every other character into '_'. Name "prod-eu" with key
// "ca_file" gives the prefix followed by "PROD_EU_CA_FILE".
std::string environmentVariableFor(const std::string& environmentName, const std::string& key) {
    std::string out = "GATEWRIGHT_ENV_";
    for (char c : environmentName + "_" + key) {
        out += std::isalnum(static_cast<unsigned char>(c))
                   ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                   : '_';
    }
    return out;
}

// Order of precedence: a non-empty command-line path, the first variable, XDG_CONFIG_HOME, then
// HOME. An empty variable counts as unset, and without HOME the path is relative to the working
// directory.
std::string settingsPath(const std::optional<std::string>& commandLinePath) {
    if (commandLinePath && !commandLinePath->empty()) return *commandLinePath;
    if (const char* p = std::getenv("GATEWRIGHT_CONFIG"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/gatewright/config.toml";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/gatewright/config.toml";
}

Result<Settings> loadSettings(const std::optional<std::string>& commandLinePath,
                              const std::vector<std::string>& environments) {
    return loadSettingsFile(settingsPath(commandLinePath), environments);
}

Result<Settings> loadSettingsFile(const std::string& path, const std::vector<std::string>& environments) {
    const auto table = entries(environments);
    // A secret given in the environment leaves it first, whatever happens next.
    std::map<std::string, Secret> environmentSecrets;
    for (const auto& e : table) {
        if (e.kind == Kind::PrivateKey) environmentSecrets[e.env] = TakeEnvironmentSecret(e.env.c_str());
    }

    const auto fail = [&](const std::string& what) {
        return Error(Sprintf("settings file %s: %s", path, what), Errc::Settings);
    };
    struct stat st {};
    // The stat gives a missing file its own message with a hint; readSettingsText then opens the
    // file and checks it on its descriptor.
    if (::stat(path.c_str(), &st) != 0)
        return fail("not found (use --config or GATEWRIGHT_CONFIG to name another file)");
    auto text = readSettingsText(path);
    if (!text) return fail(text.error().message());

    toml::table root;
    try {
        root = toml::parse(*text, path);
    } catch (const toml::parse_error& e) {
        return fail(Sprintf("line %d: %s", e.source().begin.line, std::string(e.description())));
    }

    std::set<std::string> known;
    for (const auto& e : table)
        if (e.fileAllowed) known.insert(e.key);
    // Rows barred from the file are left out of known, so such a key in the file is caught here.
    // Looking its row up again tells an environment-only key apart from a mistyped one.
    if (const auto key = firstUnknownKey(root, known)) {
        const auto entry = std::find_if(table.begin(), table.end(), [&](const Entry& e) { return e.key == *key; });
        if (entry == table.end()) return fail(Sprintf("unknown setting %s", *key));
        // A setting of the environment only: the private key.
        return fail(Sprintf("%s must not be kept in the settings file; name a key file with tpmPrivKeyFile or set %s",
                            entry->key, entry->env));
    }

    Settings settings;
    settings.path = path;
    for (const auto& e : table) {
        std::optional<std::string> value;
        std::string source;
        // A value refused: the message names the environment variable it came from, else the file.
        const auto refuse = [&](const std::string& why) {
            if (!source.empty()) return Error(Sprintf("%s %s", source, why), Errc::Settings);
            return fail(Sprintf("%s %s", e.key, why));
        };
        // tpmPrivKey follows tpmPrivKeyFile in the table, and both write privateKey, so a key from
        // the environment replaces one read from a key file.
        if (e.kind == Kind::PrivateKey) {
            Secret key = std::move(environmentSecrets[e.env]);
            // An empty Secret is skipped, leaving any key read from tpmPrivKeyFile in place.
            if (key.empty()) continue;
            source = Sprintf("environment variable %s (%s)", e.env, e.key);
            if (!isLowerHex64(key.reveal())) return refuse("must be 64 lower-case hexadecimal characters");
            e.applySecret(settings, std::move(key));
            continue;
        }
        if (e.fileAllowed) {
            auto v = tomlValue(root, e.key);
            if (!v) return fail(Sprintf("%s %s", e.key, v.error().message()));
            value = *v;
        }
        // A non-empty variable overrides the file and an empty one counts as unset. source is set
        // only here, so refuse names the variable only when the value came from it.
        if (const char* env = std::getenv(e.env.c_str()); env && *env) {
            value = std::string(env);
            source = Sprintf("environment variable %s (%s)", e.env, e.key);
        }
        if (e.kind == Kind::PrivateKeyFile) {
            // An absent or empty path leaves privateKey unset. The path skips check; readKeyFile's
            // own checks apply instead.
            if (!value || value->empty()) continue;
            auto key = readKeyFile(*value);
            if (!key) return refuse(key.error().message());
            e.applySecret(settings, std::move(key).value());
            continue;
        }
        if (value) {
            // check may rewrite the text (HttpsURL), so the checked form is what gets stored.
            auto checked = check(e.kind, std::move(*value));
            if (!checked) return refuse(checked.error().message());
            value = std::move(checked).value();
        }
        // A derived default fills a value that is absent or empty after check. With base_dn
        // "DC=corp,DC=local" and no operators_group, the group becomes its fixed prefix followed
        // by that DN.
        if ((!value || value->empty()) && e.derivedDefault) {
            if (std::string derived = e.derivedDefault(settings); !derived.empty()) value = std::move(derived);
        }
        // With no value at all, apply is not called and the member keeps its initialiser. Empty
        // text that passed check is stored as empty.
        if (value) e.apply(settings, std::move(*value));
    }
    return settings;
}

}  // namespace gw::settings
