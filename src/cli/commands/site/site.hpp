#pragma once
// `site`: static sites. `deploy` publishes every file of a build-output
// directory as a blob and then the site's manifest of routes; the other
// sub-commands read and remove sites and manage hostname aliases, serving
// placements and custom domains, one call each, the node's answer printed
// whole. Owner-authenticated changes carry the owner's DID and a DID
// envelope prepared by the caller, passed on unchanged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/grammar/grammar.hpp"

namespace velkor::cli::site {

struct SiteDeployCmd {
    std::string name;
    std::string owner_did;
    std::string dir;
    std::optional<std::string> index_path;
    std::optional<std::string> not_found_path;
    bool spa = false;
    bool no_spa = false;
    std::optional<grammar::u128> price_per_request;
    std::optional<std::uint32_t> replicas;
    std::optional<std::string> region_hint;
    std::optional<grammar::u128> max_price_per_hour;
    std::string did_envelope;
    std::string rpc;
};

struct SiteGetCmd {
    std::string site_id;
    std::string rpc;
};
struct SiteListCmd {
    std::optional<std::string> owner_did;
    std::string rpc;
};
struct SiteRemoveCmd {
    std::string site_id;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};
struct SiteSetAliasCmd {
    std::string hostname;
    std::string site_id;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};
struct SiteGetAliasCmd {
    std::string hostname;
    std::string rpc;
};
struct SiteListAliasesCmd {
    std::optional<std::string> owner_did;
    std::string rpc;
};
struct SiteRemoveAliasCmd {
    std::string hostname;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};
struct SiteSetPlacementCmd {
    std::string site_id;
    std::vector<std::string> serving_nodes;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};
struct SiteGetPlacementCmd {
    std::string site_id;
    std::string rpc;
};
struct SiteListPlacementsCmd {
    std::string rpc;
};
struct SiteRemovePlacementCmd {
    std::string site_id;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};

struct SiteDomainAddCmd {
    std::string hostname;
    std::string site_id;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};
struct SiteDomainVerifyCmd {
    std::string hostname;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};
struct SiteDomainGetCmd {
    std::string hostname;
    std::string rpc;
};
struct SiteDomainListCmd {
    std::optional<std::string> owner_did;
    std::string rpc;
};
struct SiteDomainRemoveCmd {
    std::string hostname;
    std::string owner_did;
    std::string did_envelope;
    std::string rpc;
};

using SiteDomainCommand =
    std::variant<SiteDomainAddCmd, SiteDomainVerifyCmd, SiteDomainGetCmd, SiteDomainListCmd, SiteDomainRemoveCmd>;

using SiteCommand = std::variant<SiteDeployCmd, SiteGetCmd, SiteListCmd, SiteRemoveCmd, SiteSetAliasCmd,
                                 SiteGetAliasCmd, SiteListAliasesCmd, SiteRemoveAliasCmd, SiteSetPlacementCmd,
                                 SiteGetPlacementCmd, SiteListPlacementsCmd, SiteRemovePlacementCmd,
                                 SiteDomainCommand>;

VELKOR_DECLARE_GRAMMAR(SiteDomainCommand);
VELKOR_DECLARE_GRAMMAR(SiteCommand);

// One file of a build-output directory: where it is on disk and the URL
// path it is served at ("/" and its components below the directory).
struct CollectedFile {
    std::string file_path;
    std::string url_path;
};

// Every file under `root`, sorted by URL path (UTF-8 bytes). Symbolic links
// inside the tree are neither followed nor collected.
std::vector<CollectedFile> collect_files_recursive(const std::string& root);

// The content type served for a file, by its last extension.
std::string_view content_type_for_path(std::string_view path);

// A site whose only HTML page is /index.html and which has a script.
bool detect_single_page_app(const std::map<std::string, std::string>& paths);

// Whether a file name is a secret by its name alone (".env", ".env.local").
bool is_secret_file_name(std::string_view name);

// Publishes the directory's files as blobs, then the site's manifest.
void run_site_deploy(const SiteDeployCmd& command);

// Runs one `site` sub-command; failures are thrown as velkor::Error.
void run_site(const SiteCommand& command);

}  // namespace velkor::cli::site
