/*
 * Turns the words users write for roles and providers into enum values and back, and writes
 * resource names as text. Parsing brings the input to one spelling and then searches a table of
 * accepted forms; printing indexes an array of names by the enum's value. The tables, the arrays
 * and the enums in the header therefore have to change together. A word that matches no form is
 * thrown as an Error.
 */
#include "types/roles.hpp"

#include <algorithm>

#include "types/case_map.hpp"
#include "types/utf8.hpp"

namespace velkor::types {

namespace {

struct RoleForm {
    const char* form;
    NodeRole role;
};

// Forms are compared with normalised input, so they must be lower case with "_" in place of "-";
// an entry written otherwise would never match.
constexpr RoleForm kRoleForms[] = {
    {"validator", NodeRole::Validator},
    {"full", NodeRole::FullNode}, {"fullnode", NodeRole::FullNode}, {"full_node", NodeRole::FullNode},
    {"light", NodeRole::Light}, {"lightclient", NodeRole::Light}, {"light_client", NodeRole::Light},
    {"tee", NodeRole::Tee}, {"teeprovider", NodeRole::Tee}, {"tee_provider", NodeRole::Tee},
    {"ai", NodeRole::Ai}, {"model", NodeRole::Ai}, {"inference", NodeRole::Ai}, {"modelprovider", NodeRole::Ai},
    {"model_provider", NodeRole::Ai},
    {"gpu", NodeRole::Compute}, {"compute", NodeRole::Compute}, {"computeprovider", NodeRole::Compute},
    {"compute_provider", NodeRole::Compute},
    {"storage", NodeRole::Storage}, {"storageprovider", NodeRole::Storage}, {"storage_provider", NodeRole::Storage},
    {"db", NodeRole::Database}, {"database", NodeRole::Database}, {"databaseprovider", NodeRole::Database},
    {"database_provider", NodeRole::Database},
    {"cloud", NodeRole::Cloud}, {"cloudprovider", NodeRole::Cloud}, {"cloud_provider", NodeRole::Cloud},
    {"edge", NodeRole::Edge}, {"ingress", NodeRole::Edge},
    {"archive", NodeRole::Archive},
    {"seed", NodeRole::Bootstrap}, {"bootstrap", NodeRole::Bootstrap},
    {"user", NodeRole::Micro}, {"micro", NodeRole::Micro}, {"micronode", NodeRole::Micro},
};

struct ProviderForm {
    const char* form;
    ProviderType type;
};

constexpr ProviderForm kProviderForms[] = {
    {"validator", ProviderType::Validator}, {"rpc", ProviderType::Rpc},
    {"tee", ProviderType::Tee}, {"confidential", ProviderType::Tee},
    {"model", ProviderType::Model}, {"ai", ProviderType::Model}, {"inference", ProviderType::Model},
    {"compute", ProviderType::Compute}, {"gpu", ProviderType::Compute}, {"accelerator", ProviderType::Compute},
    {"storage", ProviderType::Storage}, {"cloud", ProviderType::Cloud}, {"trainer", ProviderType::Trainer},
    {"syncer", ProviderType::Syncer},
};

// " Full-Node " becomes "full_node". Blanks inside the text stay, so "full node" matches no form.
std::string normalise(std::string_view text) {
    std::string s = ascii_lower(trim(text));
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

}  // namespace

const char* node_role_name(NodeRole role) {
    // Indexed by the enum's value: the names must stay in NodeRole's order, and a role added there
    // needs its name at the same position.
    static constexpr const char* kNames[] = {"validator", "fullnode", "light",   "tee",     "ai",
                                             "compute",   "storage",  "database", "cloud",   "edge",
                                             "archive",   "bootstrap", "micro"};
    return kNames[static_cast<std::size_t>(role)];
}

NodeRole parse_node_role(std::string_view text) {
    std::string s = normalise(text);
    for (const auto& f : kRoleForms) {
        if (s == f.form) return f.role;
    }
    throw Error("unknown network role: " + s);
}

NodeRoleSet parse_node_roles(std::string_view text) {
    NodeRoleSet roles;
    std::size_t start = 0;
    // `<=` also lets through a piece that starts at the very end of the text; it is empty and
    // skipped. "tee,,gpu," gives {Tee, Compute}.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (!trim(piece).empty()) roles.insert(parse_node_role(piece));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (roles.empty()) roles.insert(NodeRole::Micro);
    return roles;
}

// The set is sorted, so "micro,gpu" comes back as "compute,micro". parse_node_roles reads the
// result as the same set, except that the text of an empty set returns as {Micro}.
std::string format_node_roles(const NodeRoleSet& roles) {
    std::string out;
    for (NodeRole r : roles) {
        if (!out.empty()) out += ',';
        out += node_role_name(r);
    }
    return out;
}

NodeRole primary_node_role(const NodeRoleSet& roles) {
    if (roles.empty()) return NodeRole::Micro;
    if (roles.count(NodeRole::Validator)) return NodeRole::Validator;
    // These roles win over the remaining ones whatever the sort order: {FullNode, Storage} gives
    // Storage, while {Light, Edge} falls through to the lowest enum value, Light.
    for (NodeRole r : {NodeRole::Tee, NodeRole::Ai, NodeRole::Compute, NodeRole::Storage, NodeRole::Database,
                       NodeRole::Cloud}) {
        if (roles.count(r)) return r;
    }
    return *roles.begin();
}

const char* provider_type_name(ProviderType type) {
    // Bound to the order of ProviderType in the same way as the names in node_role_name.
    static constexpr const char* kNames[] = {"validator", "rpc", "tee", "model", "compute",
                                             "storage", "cloud", "trainer", "syncer"};
    return kNames[static_cast<std::size_t>(type)];
}

ProviderType parse_provider_type(std::string_view text) {
    std::string s = unicode_lower(trim(text));
    std::replace(s.begin(), s.end(), '-', '_');
    auto ends_with = [&](std::string_view suffix) {
        return s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix;
    };
    // Both suffixes are 9 bytes long, so one cut serves either, and only one suffix is dropped.
    // "GPU-Provider" becomes "gpu_provider", then "gpu", which is Compute.
    if (s.size() >= 9 && (ends_with("_provider") || ends_with("_operator"))) s.resize(s.size() - 9);
    for (const auto& f : kProviderForms) {
        if (s == f.form) return f.type;
    }
    throw Error("unknown provider type '" + std::string(text) +
                "' (expected one of: validator, rpc, tee, model, compute, storage, cloud, trainer, syncer)");
}

std::string ResourceUri::to_string() const {
    struct Visitor {
        std::string operator()(const Blob& b) const {
            std::string s = "velkor://blob/" + b.hash;
            // A name that is present but empty still writes "?n=".
            if (b.name) s += "?n=" + *b.name;
            return s;
        }
        std::string operator()(const Node& n) const { return "velkor://node/" + n.node_id; }
        std::string operator()(const Did& d) const { return "velkor://did/" + d.did; }
        std::string operator()(const Model& m) const { return "velkor://model/" + m.model_id + "@" + m.revision; }
        // The step is written in decimal: job "j", step 3 and shard "s" end in "gradient/j/3/s".
        std::string operator()(const Gradient& g) const {
            return "velkor://gradient/" + g.job + "/" + std::to_string(g.step) + "/" + g.shard;
        }
        std::string operator()(const Shard& s) const { return "velkor://shard/" + s.model + "/" + s.shard; }
        std::string operator()(const Manifest& m) const { return "velkor://manifest/" + m.id; }
        std::string operator()(const Memory& m) const { return "velkor://memory/" + m.owner + "/" + m.key; }
        std::string operator()(const Receipt& r) const { return "velkor://receipt/" + r.issuer + "/" + r.id; }
    };
    // std::visit needs an overload for each alternative, so a kind added to the variant does not
    // compile until Visitor handles it.
    return std::visit(Visitor{}, value);
}

}  // namespace velkor::types
