/*
 * Resolves a redirect's Location against the URL that sent it, following the reference rules of
 * RFC 3986. Both texts are split into parts; the location's own parts win, and those it leaves out
 * come from the base, down to the first part it does name. The result is joined from these parts,
 * and the base's fragment is never carried over.
 */
#include "api/redirect_location.h"

namespace kelvora {
namespace {

// The parts are views into the text that was split, which must outlive them. The flags tell an
// empty part from an absent one: "?" has an empty query and replaces the base's query, while no
// '?' at all may keep it.
struct referenceParts {
    std::string_view Scheme;
    bool HasAuthority = false;
    std::string_view Authority;
    std::string_view Path;
    bool HasQuery = false;
    std::string_view Query;
    bool HasFragment = false;
    std::string_view Fragment;
};

bool isSchemeCharacter(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

referenceParts split(std::string_view text) {
    referenceParts parts;
    // The fragment goes first because it may contain '?', and the query next because it may
    // contain ':' or '/'; neither can then be taken for an earlier part.
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        parts.HasFragment = true;
        parts.Fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        parts.HasQuery = true;
        parts.Query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    // A colon ends a scheme only if all before it is scheme characters, starting with a letter. In
    // "a/b:c" the slash rules that out, so the whole text is a path.
    if (const auto colon = text.find(':'); colon != std::string_view::npos && colon > 0) {
        bool scheme = true;
        for (std::size_t at = 0; at < colon; ++at) {
            scheme = scheme && isSchemeCharacter(text[at], at == 0);
        }
        if (scheme && text.substr(0, colon).find('/') == std::string_view::npos) {
            parts.Scheme = text.substr(0, colon);
            text = text.substr(colon + 1);
        }
    }
    if (text.starts_with("//")) {
        parts.HasAuthority = true;
        text = text.substr(2);
        const auto slash = text.find('/');
        parts.Authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
    }
    parts.Path = text;
    return parts;
}

// Resolves "." and ".." by moving segments from input to output. For "/a/b/../c" the output grows
// to "/a/b", ".." cuts it back to "/a", and "/c" follows, giving "/a/c".
std::string removeDotSegments(std::string_view input) {
    std::string output;
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            // Removing two characters from "/./" leaves the second slash to start the next
            // segment.
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // A final "/.." leaves "/", so the result ends in a slash. With no segment left to
            // drop the output just stays empty, so ".." cannot climb above the root.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const auto slash = output.rfind('/');
            output.resize(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The search skips a leading slash, so a segment carries the slash before it and each
            // round consumes at least one character.
            const auto next = input.find('/', input.starts_with('/') ? 1 : 0);
            const std::string_view segment = input.substr(0, next);
            output += segment;
            input.remove_prefix(segment.size());
        }
    }
    return output;
}

// Replaces what follows the last slash of the base path: "/a/b" with "c" gives "/a/c". A base with
// a host but no path gets a slash, so that host and path do not run together.
std::string merge(const referenceParts& base, std::string_view path) {
    std::string merged;
    if (base.HasAuthority && base.Path.empty()) {
        merged.append("/");
    } else if (const auto slash = base.Path.rfind('/'); slash != std::string_view::npos) {
        merged.append(base.Path.substr(0, slash + 1));
    }
    merged.append(path);
    return merged;
}

}  // namespace

std::string resolveLocation(std::string_view base, std::string_view location) {
    const referenceParts reference = split(location);
    const referenceParts origin = split(base);
    std::string scheme;
    std::string authority;
    bool hasAuthority = false;
    std::string path;
    std::string_view query;
    bool hasQuery = false;
    if (!reference.Scheme.empty()) {
        scheme = reference.Scheme;
        hasAuthority = reference.HasAuthority;
        authority = reference.Authority;
        path = removeDotSegments(reference.Path);
        hasQuery = reference.HasQuery;
        query = reference.Query;
    } else {
        scheme = origin.Scheme;
        if (reference.HasAuthority) {
            hasAuthority = true;
            authority = reference.Authority;
            path = removeDotSegments(reference.Path);
            hasQuery = reference.HasQuery;
            query = reference.Query;
        } else {
            hasAuthority = origin.HasAuthority;
            authority = origin.Authority;
            if (reference.Path.empty()) {
                path = origin.Path;
                hasQuery = reference.HasQuery || origin.HasQuery;
                query = reference.HasQuery ? reference.Query : origin.Query;
            } else {
                // A path from the root replaces the base's path; any other is merged first, so
                // that its ".." segments can remove base segments.
                path = removeDotSegments(reference.Path.starts_with('/') ? std::string(reference.Path)
                                                                         : merge(origin, reference.Path));
                hasQuery = reference.HasQuery;
                query = reference.Query;
            }
        }
    }
    std::string resolved;
    resolved.append(scheme).append(":");
    if (hasAuthority) {
        resolved.append("//").append(authority);
    }
    resolved.append(path);
    if (hasQuery) {
        resolved.append("?").append(query);
    }
    if (reference.HasFragment) {
        resolved.append("#").append(reference.Fragment);
    }
    return resolved;
}

}  // namespace kelvora
