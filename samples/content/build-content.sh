#!/usr/bin/env bash
# Builds the sample content for content versions 1 and 2 with tools/contentbuild:
#   build-content.sh CONTENTBUILD GAME_V1_LIB GAME_V2_LIB OUT
# writes OUT/v1 and OUT/v2, each with package/ (what the application ships: built-in resources
# and bundles) and remote/ (what the content endpoint serves under /Zentra21).
# Version 1 ships the game code as a built-in bundle "game"; version 2 publishes it remotely as
# "game2" (new catalog, new game payload). The test secrets are in build-settings.json.
set -euo pipefail
contentbuild=$1 game_v1=$2 game_v2=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
settings=("--settings" "$here/build-settings.json")
prompt="Assets/Bundles/UI/1FuncApp/1_16_LoginUpdate/Prefab/UI_EM_Update.prefab"
libraries=(mscorlib.dll System.dll System.Core.dll Newtonsoft.Json.dll Engine.JSONSerializeModule.dll
           Backend.TaskExtensions.dll AsyncTasks.dll Tweening.dll)

build_version() {
  local version=$1 lib=$2 game_bundle=$3 builtin=$4
  local src="$out/src/v$version" dst="$out/v$version" tmp="$out/tmp/v$version"
  rm -rf "$src" "$dst" "$tmp"
  mkdir -p "$src/bundles/aot" "$src/bundles/$game_bundle" "$src/bundles/base" "$src/bundles/ui" "$tmp"

  for i in "${!libraries[@]}"; do
    printf 'metadata of %s' "${libraries[$i]}" > "$tmp/meta$i"
    "$contentbuild" metadata image "${libraries[$i]}" "$tmp/meta$i" "$src/bundles/aot/AOTDataFile$i"
  done
  "$contentbuild" "${settings[@]}" gamecode sign "$lib" "$tmp/game.signed"
  "$contentbuild" "${settings[@]}" payload pack "$tmp/game.signed" "$src/bundles/$game_bundle/GameDataFile"
  printf 'symbols of the sample game, content version %s' "$version" > "$tmp/game.symbols"
  "$contentbuild" "${settings[@]}" payload pack "$tmp/game.symbols" "$src/bundles/$game_bundle/GameDataFile2"
  cp "$here/base/GameWelcome" "$src/bundles/base/GameWelcome"
  cp "$here/$prompt" "$src/bundles/ui/UI_EM_Update.prefab"

  cat > "$src/content.json" <<JSON
{
  "platform": "Android",
  "remoteRoot": "{ResourceInfo.BaseUrl}",
  "builtin": $builtin,
  "labels": {"base": ["BaseResLabel"], "ui": ["$prompt"]},
  "resVersion": $version
}
JSON
  "$contentbuild" "${settings[@]}" catalog build "$src" "$dst" Zentra21
  rm -rf "$tmp"
}

build_version 1 "$game_v1" game '["aot", "game", "base", "ui"]'
build_version 2 "$game_v2" game2 '["aot", "base", "ui"]'
rm -rf "$out/tmp"
