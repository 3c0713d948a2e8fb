# Sourced by the scripts in scripts/: puts the Node that scripts/setup installs from the npm
# registry (into .tools/node, when the system's Node is too old) first on PATH, so that npm,
# the interface build and the tests all run with it. Without that folder PATH stays as it is.
PALVIN_NODE_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.tools/node"
if [ -x "$PALVIN_NODE_DIR/bin/node" ]; then
  case ":$PATH:" in
    *":$PALVIN_NODE_DIR/bin:"*) ;;
    *) PATH="$PALVIN_NODE_DIR/bin:$PATH" ;;
  esac
  export PATH
fi
