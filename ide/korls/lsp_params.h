// The parameters of each message korls reads, taken out of the JSON once
// before a handler acts. A missing or mistyped field throws the JSON
// library's exception: a request answers it as "bad parameters: ...", a
// notification is dropped.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ide/lang/uri.h"

namespace korls::lsp {

using json = nlohmann::json;

// textDocument.uri, as a path.
struct TextDocumentIdentifier {
  std::string uri;
  std::string path;
  static TextDocumentIdentifier From(const json& params) {
    TextDocumentIdentifier r;
    r.uri = params.at("textDocument").at("uri").get<std::string>();
    r.path = UriToPath(r.uri);
    return r;
  }
};

// position: a line and a column in bytes, both from 0.
struct Position {
  int line = 0, character = 0;
  static Position From(const json& params) {
    return {params.at("position").at("line").get<int>(), params.at("position").at("character").get<int>()};
  }
};

// references: context.includeDeclaration (true when not given).
struct ReferenceContext {
  bool includeDeclaration = true;
  static ReferenceContext From(const json& params) {
    ReferenceContext r;
    if (params.contains("context") && params["context"].contains("includeDeclaration"))
      r.includeDeclaration = params["context"]["includeDeclaration"].get<bool>();
    return r;
  }
};

struct RenameParams {
  std::string newName;
  static RenameParams From(const json& params) { return {params.at("newName").get<std::string>()}; }
};

struct WorkspaceSymbolParams {
  std::string query;
  static WorkspaceSymbolParams From(const json& params) { return {params.value("query", std::string())}; }
};

// initialize: what the client chose; anything of the wrong type is ignored.
struct InitializeParams {
  std::optional<std::string> project, deviceDir;
  std::optional<int64_t> debounceMs;     // clamped to 0..10000
  std::optional<std::string> workspaceRoot;  // rootUri, else rootPath, else the first folder
  bool utf8 = false;                     // the client counts columns in UTF-8
  static InitializeParams From(const json& params) {
    InitializeParams r;
    if (params.is_object() && params.contains("initializationOptions") && params["initializationOptions"].is_object()) {
      const json& o = params["initializationOptions"];
      if (o.contains("project") && o["project"].is_string()) r.project = o["project"].get<std::string>();
      if (o.contains("deviceDir") && o["deviceDir"].is_string()) r.deviceDir = o["deviceDir"].get<std::string>();
      if (o.contains("debounceMs") && o["debounceMs"].is_number_integer())
        r.debounceMs = std::clamp<int64_t>(o["debounceMs"].get<int64_t>(), 0, 10000);
    }
    if (params.is_object()) {
      if (params.contains("rootUri") && params["rootUri"].is_string())
        r.workspaceRoot = UriToPath(params["rootUri"].get<std::string>());
      else if (params.contains("rootPath") && params["rootPath"].is_string())
        r.workspaceRoot = std::filesystem::path(params["rootPath"].get<std::string>()).lexically_normal().string();
      else if (params.contains("workspaceFolders") && params["workspaceFolders"].is_array() &&
               !params["workspaceFolders"].empty() && params["workspaceFolders"][0].is_object() &&
               params["workspaceFolders"][0].contains("uri") && params["workspaceFolders"][0]["uri"].is_string())
        r.workspaceRoot = UriToPath(params["workspaceFolders"][0]["uri"].get<std::string>());
    }
    if (params.is_object() && params.contains("capabilities") && params["capabilities"].is_object()) {
      const json& c = params["capabilities"];
      if (c.contains("general") && c["general"].is_object() && c["general"].contains("positionEncodings") &&
          c["general"]["positionEncodings"].is_array())
        for (const json& e : c["general"]["positionEncodings"])
          if (e == "utf-8") r.utf8 = true;
    }
    return r;
  }
};

struct DidOpenParams {
  std::string uri, text;
  int version = 0;
  static DidOpenParams From(const json& params) {
    const json& td = params.at("textDocument");
    return {td.at("uri").get<std::string>(), td.at("text").get<std::string>(), td.value("version", 0)};
  }
};

// didChange under full synchronisation: the last change holds the whole text.
struct DidChangeParams {
  std::string uri;
  std::optional<int> version;
  std::optional<std::string> text;  // none when no change came
  static DidChangeParams From(const json& params) {
    DidChangeParams r;
    const json& td = params.at("textDocument");
    r.uri = td.at("uri").get<std::string>();
    const json& changes = params.at("contentChanges");
    if (changes.is_array() && !changes.empty()) r.text = changes.back().at("text").get<std::string>();
    if (td.contains("version")) r.version = td["version"].get<int>();
    return r;
  }
};

}  // namespace korls::lsp
