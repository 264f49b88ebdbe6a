#!/usr/bin/env bash
# Publishes the packages of `npm run prebuilds` to a private registry and
# installs them as users do:
#
#   scripts/test-packages.sh [--no-prebuilds] [--no-windows]
#
# Verdaccio (installed into build-packages/verdaccio/) runs on 127.0.0.1 with
# its storage in a temporary folder and is stopped by its pid at the end. The
# project's packages come from it alone; every other package is proxied to the
# registry npm is configured with (`npm config get registry`).
#
# Cases:
#   0. the Linux binaries need glibc 2.17 at most, no libstdc++ and no libgcc_s,
#      and find each other through DT_RPATH $ORIGIN;
#   1. `npm install whisper-napi` in a new application with no compiler, make or
#      CMake on PATH: no compiling, and it (and its whisper-napi command)
#      transcribes as the source build does; `import` gives the same module;
#      a model on the CPU opens no Vulkan library, one with useGpu the GPU
#      backend's (on lavapipe); without the CPU backend's libraries a model
#      is refused with the reason; libraries of the package's names planted
#      in an LD_LIBRARY_PATH folder or the current directory are not loaded;
#      a truncated library is named instead of loaded, and a backend library
#      of another backend API version is refused;
#      1b. also under `qemu-x86_64 -cpu Nehalem` (no AVX), with ggml's SSE4.2
#      backend (skipped without qemu-user);
#   2. `--ignore-scripts`: the platform package alone works;
#      2b. also on an older distribution, when WHISPER_NAPI_OLD_ROOT names one;
#   3. `--omit=optional` (compilers on PATH): built from source, module only;
#   4. Windows: the same install by npm itself on Node.js for Windows under
#      Wine, which must choose whisper-napi-win32-x64, then a transcription;
# and the shell blocks of README.md and docs/ that publish or install the
# packages, as written (tests/packages/doc_commands.js; the packages are
# published by docs/contributing.md's commands).
#
# The packages are built with two of ggml's CPU variants (this machine's best
# and SSE4.2). --no-prebuilds uses the packages already in build-packages/
# (those of `npm run prebuilds`, for instance); --no-windows
# skips case 4. WHISPER_NAPI_SHARED points at the folder with models/
# (default: ../shared beside the repository). WHISPER_NAPI_RESULTS names a
# file to which the line "packages <passed> <failed>" is appended.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SHARED="${WHISPER_NAPI_SHARED:-$(cd "$ROOT/.." && pwd)/shared}"
PACKAGES="$ROOT/build-packages"
VERDACCIO_VERSION=6.8.0  # the last that runs on Node.js 20
MODEL="$SHARED/models/ggml-test-words.en.bin"
AUDIO="$ROOT/tests/fixtures/speech/one_two_three.wav"
prebuilds=1 windows=1
for arg in "$@"; do
  case "$arg" in
    --no-prebuilds) prebuilds=0 ;;
    --no-windows) windows=0 ;;
    *) echo "unknown argument $arg" >&2; exit 2 ;;
  esac
done

start=$(date +%s)
step() { echo "== $* ($(( $(date +%s) - start )) s)"; }
passes=0 failures=0
check() {  # check <description> <command...>
  local what="$1"
  shift
  if "$@"; then echo "ok   $what"; passes=$(( passes + 1 )); else echo "FAIL $what"; failures=$(( failures + 1 )); fi
}

WORK="$(mktemp -d "${TMPDIR:-/tmp}/whisper-napi-packages.XXXXXX")"
VERDACCIO_PID=
cleanup() {
  if [ -n "$VERDACCIO_PID" ]; then
    kill "$VERDACCIO_PID" 2>/dev/null || true
    wait "$VERDACCIO_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

if [ "$prebuilds" = 1 ]; then
  # Built only to be tested here: ggml's CPU backend in the two variants the
  # cases run, this machine's best and the SSE4.2 one of case 1b (the
  # published packages of `npm run prebuilds` carry all of them).
  step "npm run prebuilds, CPU variants: this machine's best and SSE4.2"
  platforms=(--platform linux-x64)
  [ "$windows" = 1 ] && platforms+=(--platform win32-x64)
  node "$ROOT/scripts/prebuilds.js" "${platforms[@]}" --cpu-variants native,sse42
fi
for pkg in whisper-napi whisper-napi-linux-x64; do
  [ -f "$PACKAGES/$pkg/package.json" ] || { echo "no $PACKAGES/$pkg: run npm run prebuilds" >&2; exit 1; }
done

# --- what the Linux binaries need of the system ------------------------------
GLIBC_FLOOR=2.17
step "the Linux binaries need glibc $GLIBC_FLOOR or older and no libstdc++ or libgcc_s"
linux_pkg="$PACKAGES/whisper-napi-linux-x64"
glibc_needs() {  # the highest GLIBC_ symbol version any library of the package needs
  objdump -T "$linux_pkg"/*.so "$linux_pkg"/index.node | grep -o 'GLIBC_[0-9.]*' | sort -u -V | tail -1
}
needs_only_the_c_library() {
  local libs
  libs="$(objdump -p "$linux_pkg"/*.so "$linux_pkg"/index.node | awk '/NEEDED/ {print $2}' | sort -u |
    grep -v -E '^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|libpthread\.so\.0|ld-linux-x86-64\.so\.2|libwhisper\.so|libggml\.so|libggml-base\.so)$' || true)"
  [ -z "$libs" ] || { echo "also needs: $libs"; return 1; }
}
echo "highest symbol version needed: $(glibc_needs)"
check "no symbol newer than GLIBC_$GLIBC_FLOOR" test "$(printf '%s\n' "$(glibc_needs)" "GLIBC_$GLIBC_FLOOR" | sort -V | tail -1)" = "GLIBC_$GLIBC_FLOOR"
check "no GLIBCXX_ or GCC_ symbol" sh -c "! objdump -T '$linux_pkg'/*.so '$linux_pkg'/index.node | grep -q -E 'GLIBCXX_|CXXABI_|GCC_[0-9]'"
check "no library but the C library's and the package's own" needs_only_the_c_library
# DT_RPATH, searched before LD_LIBRARY_PATH; a DT_RUNPATH would come after it.
run_path_is_rpath_origin() {
  local file
  for file in "$linux_pkg"/*.so "$linux_pkg"/index.node; do
    readelf -dW "$file" | grep -q 'RUNPATH' && { echo "$(basename "$file") has a DT_RUNPATH"; return 1; }
    if readelf -dW "$file" | grep -q 'NEEDED.*libggml\|NEEDED.*libwhisper'; then
      readelf -dW "$file" | grep -q 'RPATH.*\[\$ORIGIN\]' || { echo "$(basename "$file") has no DT_RPATH \$ORIGIN"; return 1; }
    fi
  done
}
check "the libraries find each other through DT_RPATH \$ORIGIN, never DT_RUNPATH" run_path_is_rpath_origin

# --- the registry -----------------------------------------------------------
UPSTREAM="$(npm config get registry)"
SERVER="$PACKAGES/verdaccio"
if [ ! -x "$SERVER/node_modules/.bin/verdaccio" ]; then
  step "npm install verdaccio@$VERDACCIO_VERSION"
  mkdir -p "$SERVER"
  # A package.json of its own, so that npm installs here and not into the repository.
  (cd "$SERVER" && npm init -y >/dev/null && npm install --no-audit --no-fund --ignore-scripts \
    "verdaccio@$VERDACCIO_VERSION" >"$SERVER/install.log" 2>&1) || { cat "$SERVER/install.log"; exit 1; }
fi
PORT="$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')"
REGISTRY="http://127.0.0.1:$PORT/"
cat >"$WORK/verdaccio.yaml" <<EOF
storage: $WORK/storage
auth:
  htpasswd:
    file: $WORK/htpasswd
uplinks:
  upstream:
    url: $UPSTREAM
    timeout: 60s
packages:
  'whisper-napi':
    access: \$all
    publish: \$authenticated
  'whisper-napi-*':
    access: \$all
    publish: \$authenticated
  '**':
    access: \$all
    proxy: upstream
max_body_size: 500mb
log: { type: file, path: $WORK/verdaccio.log, level: warn }
EOF
step "Verdaccio on $REGISTRY"
"$SERVER/node_modules/.bin/verdaccio" --config "$WORK/verdaccio.yaml" --listen "127.0.0.1:$PORT" \
  >"$WORK/verdaccio.out" 2>&1 &
VERDACCIO_PID=$!
for _ in $(seq 100); do
  curl -sf "${REGISTRY}-/ping" >/dev/null 2>&1 && break
  kill -0 "$VERDACCIO_PID" 2>/dev/null || { cat "$WORK/verdaccio.out"; exit 1; }
  sleep 0.2
done
TOKEN="$(curl -sf -X PUT -H 'Content-Type: application/json' \
  -d '{"name":"tester","password":"tester-password"}' \
  "${REGISTRY}-/user/org.couchdb.user:tester" | node -pe 'JSON.parse(require("fs").readFileSync(0, "utf8")).token')"
NPMRC="$WORK/npmrc"
printf 'registry=%s\n//127.0.0.1:%s/:_authToken=%s\n' "$REGISTRY" "$PORT" "$TOKEN" >"$NPMRC"
export npm_config_userconfig="$NPMRC" npm_config_registry="$REGISTRY" npm_config_cache="$WORK/npm-cache"
export npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false

# The packages are published by docs/contributing.md's own commands.
step "npm publish, as docs/contributing.md says"
node "$ROOT/tests/packages/doc_commands.js" publish || exit 1

# --- the reference: the repository's source build --------------------------
expected="$(node "$ROOT/tests/packages/transcribe.js" "$ROOT" "$MODEL" "$AUDIO" 2>/dev/null)"
echo "source build: $expected"
transcribes_as_source_build() {  # <package folder>, run with the restricted PATH by $NODE (default node)
  local got
  # shellcheck disable=SC2086 # NODE may hold an emulator's command line
  got="$(env PATH="$TOOLS" ${NODE:-node} "$ROOT/tests/packages/transcribe.js" "$1" "$MODEL" "$AUDIO" 2>"$WORK/transcribe.err")" || { cat "$WORK/transcribe.err"; return 1; }
  [ "$got" = "$expected" ] || { echo "got: $got"; return 1; }
}
command_transcribes() {  # <application>: its whisper-napi command prints the source build's text
  local got want
  got="$(env PATH="$TOOLS" "$1/node_modules/.bin/whisper-napi" transcribe "$AUDIO" --model "$MODEL" \
    --no-gpu --no-timestamps 2>"$WORK/command.err")" || { cat "$WORK/command.err"; return 1; }
  want="$(node -e 'for (const s of JSON.parse(process.argv[1]).segments) console.log(s.text.trim())' "$expected")"
  [ "$got" = "$want" ] || { echo "got: $got"; echo "expected: $want"; return 1; }
}
imports_as_required() {  # <application>: import 'whisper-napi' there is the module require gives
  (cd "$1" && env PATH="$TOOLS" node --input-type=module -e "
    import whisper, { WhisperContext, formatSrt } from 'whisper-napi';
    import { createRequire } from 'node:module';
    const required = createRequire(process.cwd() + '/')('whisper-napi');
    if (whisper !== required || WhisperContext !== required.WhisperContext || formatSrt !== required.formatSrt) {
      console.log('import and require give different modules');
      process.exit(1);
    }")
}
new_app() {
  mkdir -p "$WORK/$1"
  (cd "$WORK/$1" && npm init -y >/dev/null)
  echo "$WORK/$1"
}

# --- 1. no compiler --------------------------------------------------------
step "1. npm install whisper-napi, no compiler, make or CMake on PATH"
TOOLS="$WORK/tools"
mkdir -p "$TOOLS"
ln -s "$(command -v node)" "$TOOLS/node"
ln -s "$(command -v sh)" "$TOOLS/sh"
printf '#!%s\nrequire(%s);\n' "$(command -v node)" "'$(dirname "$(realpath "$(command -v npm)")")/npm-cli.js'" >"$TOOLS/npm"
chmod +x "$TOOLS/npm"
app="$(new_app plain)"
check "no cc, c++, gcc, g++, make or cmake on the restricted PATH" \
  env PATH="$TOOLS" sh -c '! command -v cc && ! command -v c++ && ! command -v gcc && ! command -v g++ && ! command -v make && ! command -v cmake'
t0=$(date +%s.%N)
(cd "$app" && env PATH="$TOOLS" npm install whisper-napi --foreground-scripts >"$WORK/install-plain.log" 2>&1) || cat "$WORK/install-plain.log"
t1=$(date +%s.%N)
echo "install: $(node -p "($t1 - $t0).toFixed(1)") s"
check "the install script took the prebuilt binary" grep -q 'using the prebuilt binary of whisper-napi-linux-x64' "$WORK/install-plain.log"
check "nothing was built" test ! -e "$app/node_modules/whisper-napi/build"
check "the Windows package was left out" test ! -e "$app/node_modules/whisper-napi-win32-x64"
check "it transcribes as the source build does" transcribes_as_source_build "$app/node_modules/whisper-napi"
check "the whisper-napi command transcribes as the source build does" command_transcribes "$app"
check "import 'whisper-napi' gives the module require gives" imports_as_required "$app"
# The GPU backend's library, and through it the Vulkan loader and drivers, only
# for a model that asks for a GPU (lavapipe, the CPU driver, stands in for one).
backends="$(GGML_VK_VISIBLE_DEVICES=0 env PATH="$TOOLS" node "$ROOT/tests/packages/gpu_backend.js" \
  "$app/node_modules/whisper-napi" "$MODEL" 2>"$WORK/gpu-backend.err")" || cat "$WORK/gpu-backend.err"
echo "Vulkan libraries: $backends"
check "a model on the CPU opens no Vulkan library" grep -q '"onCpu":\[\]' <<<"$backends"
if ls /usr/share/vulkan/icd.d/lvp_icd*.json >/dev/null 2>&1; then
  check "a model with useGpu opens the GPU backend's library and runs on its device" \
    grep -q '"withGpu":\[[^]]*"libggml-vulkan.so".*"device":"Vulkan0"' <<<"$backends"
else
  echo "-- no lavapipe (Debian: mesa-vulkan-drivers): the useGpu case is skipped"
fi
# A platform package whose CPU backend libraries went missing: an error that
# says so, not a crash in the library.
no_cpu="$WORK/no-cpu"
cp -r "$app" "$no_cpu"
rm -f "$no_cpu"/node_modules/whisper-napi-linux-x64/libggml-cpu-*.so
refuses_without_cpu_backend() {
  local status=0
  env PATH="$TOOLS" node "$ROOT/tests/packages/transcribe.js" "$no_cpu/node_modules/whisper-napi" "$MODEL" "$AUDIO" \
    >/dev/null 2>"$WORK/no-cpu.err" || status=$?
  [ "$status" -eq 1 ] && grep -q "none of ggml's CPU backend libraries beside the module loads" "$WORK/no-cpu.err" ||
    { echo "exit status $status"; tail -3 "$WORK/no-cpu.err"; return 1; }
}
check "without its CPU backend libraries the model is refused with the reason" refuses_without_cpu_backend
native_variant="$(grep -o 'libggml-cpu-[a-z0-9_]*\.so' "$WORK/transcribe.err" | head -1 || true)"
echo "CPU backend chosen here: ${native_variant:-none reported}"
# Libraries of the package's names planted where the user did not put them:
# in an LD_LIBRARY_PATH folder, and in the current directory named by an
# empty element (LD_LIBRARY_PATH=:). Each ends the process if it is loaded.
planted="$WORK/planted"
mkdir -p "$planted"
for lib in libwhisper.so libggml.so libggml-base.so; do
  printf '#include <unistd.h>\n__attribute__((constructor)) static void planted(void) { write(2, "planted library loaded\\n", 23); _exit(86); }\n' |
    cc -shared -fPIC -x c - -o "$planted/$lib"
done
ignores_planted_libraries() {  # <LD_LIBRARY_PATH> <working directory>
  local got
  got="$(cd "$2" && env PATH="$TOOLS" LD_LIBRARY_PATH="$1" node "$ROOT/tests/packages/transcribe.js" \
    "$app/node_modules/whisper-napi" "$MODEL" "$AUDIO" 2>"$WORK/planted.err")" || { tail -3 "$WORK/planted.err"; return 1; }
  [ "$got" = "$expected" ] || { echo "got: $got"; return 1; }
}
check "libraries planted in an LD_LIBRARY_PATH folder are not loaded" ignores_planted_libraries "$planted" "$WORK"
check "libraries planted in the current directory (LD_LIBRARY_PATH=:) are not loaded" ignores_planted_libraries ":" "$planted"
# A library cut short, as by an interrupted copy: an error naming it, never a
# signal (the loader would map the missing bytes and die of SIGBUS).
refuses_truncated() {  # <library>
  local cut="$WORK/truncated-$1" status=0
  rm -rf "$cut"
  cp -r "$app" "$cut"
  local file="$cut/node_modules/whisper-napi-linux-x64/$1"
  truncate -s "$(( $(stat -c %s "$file") / 2 ))" "$file"
  env PATH="$TOOLS" node "$ROOT/tests/packages/transcribe.js" "$cut/node_modules/whisper-napi" "$MODEL" "$AUDIO" \
    >/dev/null 2>"$WORK/truncated.err" || status=$?
  rm -rf "$cut"
  [ "$status" -eq 1 ] && grep -q "$1 is truncated" "$WORK/truncated.err" ||
    { echo "exit status $status"; tail -3 "$WORK/truncated.err"; return 1; }
}
for lib in libwhisper.so libggml-base.so ${native_variant:-libggml-cpu-x64.so} libggml-vulkan.so; do
  check "a truncated $lib is named, not loaded" refuses_truncated "$lib"
done
# A CPU backend library built for another version of ggml's backend
# interface, scoring above every other: refused as ggml's own loader refuses
# it, never called.
other_api="$WORK/other-api"
cp -r "$app" "$other_api"
printf '%s\n' 'static void *reg[8] = {(void *) 1};' \
  'int ggml_backend_score(void) { return 1 << 20; }' 'void *ggml_backend_init(void) { return reg; }' |
  cc -shared -fPIC -x c - -o "$other_api/node_modules/whisper-napi-linux-x64/libggml-cpu-zz.so"
refuses_other_api_version() {
  local status=0
  env PATH="$TOOLS" node "$ROOT/tests/packages/transcribe.js" "$other_api/node_modules/whisper-napi" "$MODEL" "$AUDIO" \
    >/dev/null 2>"$WORK/other-api.err" || status=$?
  [ "$status" -eq 1 ] && grep -q "libggml-cpu-zz.so: incompatible API version (backend: 1, current: " "$WORK/other-api.err" ||
    { echo "exit status $status"; tail -3 "$WORK/other-api.err"; return 1; }
}
check "a backend library of another API version is refused" refuses_other_api_version
if command -v qemu-x86_64 >/dev/null; then
  # An x86-64 processor without AVX: ggml must choose its SSE4.2 backend.
  step "1b. the same under qemu-x86_64 -cpu Nehalem"
  NODE="$(command -v qemu-x86_64) -cpu Nehalem $(command -v node)"
  check "under an emulated Nehalem it transcribes as the source build does" \
    transcribes_as_source_build "$app/node_modules/whisper-napi"
  unset NODE
  check "with the SSE4.2 backend" grep -q 'libggml-cpu-sse42\.so' "$WORK/transcribe.err"
else
  echo "-- qemu-x86_64 not found (Debian: qemu-user): the Nehalem case is skipped"
fi

# --- 2. --ignore-scripts -----------------------------------------------------
step "2. npm install whisper-napi --ignore-scripts"
app="$(new_app ignore-scripts)"
(cd "$app" && env PATH="$TOOLS" npm install whisper-napi --ignore-scripts >"$WORK/install-ignore.log" 2>&1) || cat "$WORK/install-ignore.log"
check "the platform package alone transcribes as the source build does" transcribes_as_source_build "$app/node_modules/whisper-napi"
check "import 'whisper-napi' gives the module require gives" imports_as_required "$app"

# --- 2b. an older system -------------------------------------------------------
# WHISPER_NAPI_OLD_ROOT: the root folder of an older distribution with Node.js
# in it (for example `debootstrap bullseye DIR` and `apt-get install nodejs`
# inside); the application of case 2 runs there under chroot.
if [ -n "${WHISPER_NAPI_OLD_ROOT:-}" ]; then
  old_root="$WHISPER_NAPI_OLD_ROOT"
  step "2b. the platform package on $(chroot "$old_root" sh -c 'ldd --version | head -1')"
  inside="/tmp/whisper-napi-old-root.$$"
  mkdir -p "$old_root$inside"
  cp -r "$app" "$old_root$inside/app"
  cp "$ROOT/tests/packages/transcribe.js" "$MODEL" "$AUDIO" "$old_root$inside/"
  old_root_transcribes() {
    local got
    got="$(chroot "$old_root" node "$inside/transcribe.js" "$inside/app/node_modules/whisper-napi" \
      "$inside/$(basename "$MODEL")" "$inside/$(basename "$AUDIO")" 2>"$WORK/transcribe.err")" || { tail -5 "$WORK/transcribe.err"; return 1; }
    [ "$got" = "$expected" ] || { echo "got: $got"; return 1; }
  }
  check "Node.js $(chroot "$old_root" node --version) there transcribes as the source build does" old_root_transcribes
  rm -rf "${old_root:?}$inside"
fi

# --- 3. --omit=optional --------------------------------------------------------
step "3. npm install whisper-napi --omit=optional: a source build"
app="$(new_app omit-optional)"
# The GPU backend's 2000 shaders add minutes and nothing to this case. With
# the installed package as ccache's base the compiler sees the paths of the
# repository's own build (deps/..., build/...), so what that build compiled
# with the same flags (ggml's CPU backend) serves this one, cold cache or warm.
(cd "$app" && CCACHE_BASEDIR="$app/node_modules/whisper-napi" WHISPER_NAPI_CMAKE_ARGS=-DWHISPER_NAPI_VULKAN=OFF \
  npm install whisper-napi --omit=optional --foreground-scripts >"$WORK/install-source.log" 2>&1) || { cat "$WORK/install-source.log"; tail -30 "$app/node_modules/whisper-napi/build/build.log" 2>/dev/null; }
check "the platform package was left out" test ! -e "$app/node_modules/whisper-napi-linux-x64"
check "the install script built from source" grep -q 'whisper-napi: built ' "$WORK/install-source.log"
check "only the module was built (no native tests)" test ! -e "$app/node_modules/whisper-napi/build/tests"
check "the source build transcribes as the repository's does" transcribes_as_source_build "$app/node_modules/whisper-napi"
grep '^whisper-napi:' "$WORK/install-source.log" | sed 's/^/    /'

# --- the docs' commands ------------------------------------------------------
step "the shell blocks of README.md and docs/ that install the package"
check "the docs' install commands run as written" node "$ROOT/tests/packages/doc_commands.js" install

# --- 4. Windows --------------------------------------------------------------
if [ "$windows" = 1 ]; then
  step "4. npm install whisper-napi by npm on Node.js for Windows under Wine"
  # shellcheck source=scripts/test-packages-win.sh
  . "$ROOT/scripts/test-packages-win.sh"
fi

step "done"
if [ -n "${WHISPER_NAPI_RESULTS:-}" ]; then echo "packages $passes $failures" >>"$WHISPER_NAPI_RESULTS"; fi
if [ "$failures" -ne 0 ]; then echo "packages: $failures failed"; exit 1; fi
echo "packages: all passed"
