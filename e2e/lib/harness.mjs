// Starts the real Tavu application for one end-to-end test: its own Xvfb display, its own D-Bus session
// (dbus-run-session), its own XDG directories, WebKitGTK's WebDriver attached to the app's own window, and
// the test-only answerer for native dialogs. See e2e/README.md for how to write a test with it.
import { execFile, spawn } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { mkdtemp, readdir } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { fileURLToPath } from "node:url";
import { remote } from "webdriverio";

const run = promisify(execFile);

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const binDir = process.env.TAVU_BIN_DIR ?? path.join(repoRoot, "build", "bin");
export const appBinary = path.join(binDir, "tavu");
// The same application around the placeholder page, which lists every event it receives (window.placeholder).
export const placeholderBinary = path.join(binDir, "tavu-placeholder");
export const x11Helper = path.join(binDir, "tavu-e2e-x11");
export const artifactsDir = path.join(repoRoot, "build", "e2e-artifacts");
export const appId = "app.tavu.Tavu";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` (sync or async) until it returns a truthy value, which it then returns.
export async function waitFor(check, { timeout = 15000, interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(interval);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// A child in a process group of its own, so that stopping it stops everything it started.
function startGroup(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  child.exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

async function stopGroup(child, grace = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    return;
  }
  const ended = await Promise.race([child.exited, sleep(grace).then(() => null)]);
  if (ended) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {}
  await child.exited;
}

async function startXvfb(logFile) {
  const xvfb = startGroup("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  xvfb.stderr.on("data", (chunk) => appendFileSync(logFile, chunk));
  const display = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    xvfb.once("exit", () => reject(new Error("Xvfb ended before it gave its display")));
    setTimeout(() => reject(new Error("Xvfb did not start")), 10000);
  });
  return { xvfb, display };
}

// Fresh XDG directories (or the given ones, to start again on the same disk state).
export async function makeDirs(base) {
  const root = base ?? (await mkdtemp(path.join(os.tmpdir(), "tavu-e2e-")));
  const dirs = {
    root,
    cache: path.join(root, "cache"),
    config: path.join(root, "config"),
    data: path.join(root, "data"),
    state: path.join(root, "state"),
    runtime: path.join(root, "runtime"),
    dialogs: path.join(root, "dialogs"),
    files: path.join(root, "files"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  dirs.store = path.join(dirs.cache, appId, "oss");
  dirs.settings = path.join(dirs.config, appId, "options.json");
  dirs.logFile = path.join(dirs.data, appId, "logs", "tavu.log");
  return dirs;
}

// Ready once the placeholder page has set itself up.
export const placeholderReady = () => Boolean(window.placeholder?.ready);

// Starts the application around the placeholder page; the other options as for startApp.
export const startPlaceholder = (options = {}) => startApp({ binary: placeholderBinary, ready: placeholderReady, ...options });

// The payloads of the events named `name` the placeholder page has received, oldest first.
export const placeholderEvents = (app, name) =>
  app.execute((wanted) => window.placeholder.events.filter((e) => e.name === wanted).map((e) => e.payload), name);

// Starts the application. Options: binary (default: tavu with the real page; placeholderBinary for the
// placeholder), args (launch arguments after the program), cwd (its working directory), dirs (from makeDirs,
// to reuse disk state), env (extra variables), ready (a page function that returns true once the page is
// ready; default: the bridge exists).
export async function startApp(options = {}) {
  const binary = options.binary ?? appBinary;
  if (!existsSync(binary)) throw new Error(`${binary} is not built: run scripts/setup.sh`);
  mkdirSync(artifactsDir, { recursive: true });
  const dirs = options.dirs ?? (await makeDirs());
  const logFile = path.join(dirs.root, `run-${Date.now()}.log`);
  writeFileSync(path.join(dirs.dialogs, "answers.json"), "{}");
  const { xvfb, display } = await startXvfb(logFile);
  const env = {
    PATH: process.env.PATH,
    HOME: dirs.root,
    DISPLAY: display,
    XDG_CACHE_HOME: dirs.cache,
    XDG_CONFIG_HOME: dirs.config,
    XDG_DATA_HOME: dirs.data,
    XDG_STATE_HOME: dirs.state,
    XDG_RUNTIME_DIR: dirs.runtime,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    LANG: "C.UTF-8",
    LANGUAGE: "en",
    TAVU_AUTOMATION: "1",
    TAVU_TEST_DIALOGS: dirs.dialogs,
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    LIBGL_ALWAYS_SOFTWARE: "1",
    ...options.env,
  };
  const port = await freePort();
  const busFile = path.join(dirs.root, "bus-address");
  const driver = startGroup(
    "dbus-run-session",
    ["--", "sh", "-c", 'printf %s "$DBUS_SESSION_BUS_ADDRESS" > "$1"; exec WebKitWebDriver --port="$2"', "sh", busFile, String(port)],
    { cwd: options.cwd ?? dirs.files, env, stdio: ["ignore", "pipe", "pipe"] },
  );
  driver.stdout.on("data", (chunk) => appendFileSync(logFile, chunk));
  driver.stderr.on("data", (chunk) => appendFileSync(logFile, chunk));

  const app = new App({ binary, dirs, env, display, xvfb, driver, logFile, busFile });
  try {
    await waitFor(() => canConnect(port), { timeout: 15000, what: "WebKitWebDriver" });
    env.DBUS_SESSION_BUS_ADDRESS = await waitFor(() => existsSync(busFile) && readFileSync(busFile, "utf8"), {
      what: "the D-Bus session",
    });
    const session = remote({
      hostname: "127.0.0.1",
      port,
      logLevel: "warn",
      connectionRetryCount: 0,
      connectionRetryTimeout: 60000,
      capabilities: {
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary, args: options.args ?? [] },
      },
    });
    // A process that does not allow automation would leave the session hanging.
    app.browser = await Promise.race([
      session,
      sleep(45000).then(() => {
        throw new Error("no WebDriver session within 45 s");
      }),
    ]);
    const ready = options.ready ?? (() => Boolean(window.__TAVU__));
    await app.browser.waitUntil(() => app.browser.execute(ready), { timeout: 20000, timeoutMsg: "page not ready" });
  } catch (error) {
    await app.stop();
    throw new Error(`${error.message}\n--- log ---\n${app.log()}`);
  }
  return app;
}

export class App {
  constructor({ binary, dirs, env, display, xvfb, driver, logFile, busFile }) {
    Object.assign(this, { binary, dirs, env, display, xvfb, driver, logFile, busFile });
    this.browser = null;
  }

  log() {
    return existsSync(this.logFile) ? readFileSync(this.logFile, "utf8").slice(-6000) : "";
  }

  // Calls a backend command from the page; resolves to {ok, value} or {ok: false, rejection}. (WebKit's
  // WebDriver reads a script result with an "error" key as a failed script, hence the name.)
  async invoke(command, args) {
    return this.browser.executeAsync(
      (name, values, done) => {
        window.__TAVU__.invoke(name, values).then(
          (value) => done({ ok: true, value }),
          (rejection) => done({ ok: false, rejection: String(rejection) }),
        );
      },
      command,
      args ?? {},
    );
  }

  // Runs a function in the page and returns its result.
  execute(fn, ...args) {
    return this.browser.execute(fn, ...args);
  }

  // Queues answers for the native dialogs: {open: [[path...] | null], folder: [[path]], save: [path],
  // message: [true | false]}.
  answerDialogs(answers) {
    writeFileSync(path.join(this.dirs.dialogs, "answers.json"), JSON.stringify(answers));
  }

  // The dialogs shown so far, as the answerer recorded them.
  dialogRequests() {
    const file = path.join(this.dirs.dialogs, "requests.jsonl");
    if (!existsSync(file)) return [];
    return readFileSync(file, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
  }

  async xdotool(...args) {
    const { stdout } = await run("xdotool", args, { env: this.env });
    return stdout.trim();
  }

  // The X window id of the main window, or null when it is gone.
  async windowId() {
    try {
      const ids = await this.xdotool("search", "--onlyvisible", "--name", "^Tavu$");
      return ids.split("\n")[0] || null;
    } catch {
      return null;
    }
  }

  // Asks a window (default: the main window) to close, as the window manager's close button does.
  async requestClose(windowId) {
    const id = windowId ?? (await this.windowId());
    if (!id) throw new Error("no main window to close");
    await run(x11Helper, ["close", id], { env: this.env });
  }

  // Drags the paths from a helper window onto the main window with the real X pointer.
  async drop(paths) {
    const uris = paths.map((p) => new URL(`file://${p}`).href);
    const source = spawn(x11Helper, ["drag-source", ...uris], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    await new Promise((resolve, reject) => {
      source.stdout.on("data", (chunk) => String(chunk).includes("ready") && resolve());
      source.once("exit", () => reject(new Error("drag source ended early")));
    });
    const target = await this.windowId();
    const geometry = await this.xdotool("getwindowgeometry", "--shell", target);
    const value = (key) => Number(geometry.match(new RegExp(`^${key}=(\\d+)`, "m"))[1]);
    const [x, y] = [value("X") + Math.floor(value("WIDTH") / 2), value("Y") + Math.floor(value("HEIGHT") / 2)];
    await this.xdotool("mousemove", "60", "60");
    await sleep(200);
    await this.xdotool("mousedown", "1");
    for (const [dx, dy] of [[70, 70], [90, 90], [130, 130], [x - 20, y - 20], [x, y]]) {
      await this.xdotool("mousemove", String(dx), String(dy));
      await sleep(150);
    }
    await this.xdotool("mouseup", "1");
    await Promise.race([new Promise((resolve) => source.once("exit", resolve)), sleep(5000)]);
    if (source.exitCode === null) source.kill();
  }

  // Starts the program again in the same session (display, D-Bus, XDG directories): a second launch. Resolves
  // to its exit code.
  async secondLaunch(args, { cwd } = {}) {
    const env = { ...this.env };
    delete env.TAVU_AUTOMATION;
    const child = spawn(this.binary, args, { cwd: cwd ?? this.dirs.files, env, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.on("data", (chunk) => appendFileSync(this.logFile, chunk));
    child.stderr.on("data", (chunk) => appendFileSync(this.logFile, chunk));
    const timer = setTimeout(() => child.kill("SIGKILL"), 20000);
    const code = await new Promise((resolve) => child.once("exit", (status) => resolve(status)));
    clearTimeout(timer);
    return code;
  }

  // `gapplication ARGS...` on the app's D-Bus session ("launch", appId, file) for "Open with".
  async gapplication(...args) {
    return run("gapplication", args, { env: this.env });
  }

  // Saves the webview's screenshot and the whole X screen (menu bar and dialogs included). A webview
  // screenshot later than 10 s is not written, nor is one of an earlier run left under the name: the page may
  // have moved on by then, and the file would show another state than its name says.
  async screenshot(name) {
    mkdirSync(artifactsDir, { recursive: true });
    const page = path.join(artifactsDir, `${name}.png`);
    rmSync(page, { force: true });
    // WebKit's WebDriver answers a screenshot with the page's next paint, and an idle page does not paint:
    // until the answer comes, the page is made to paint by a transparent outline switched on and off.
    const shot = this.browser.takeScreenshot();
    let answered = false;
    const repaint = async () => {
      while (!answered) {
        await this.browser
          .execute(() => {
            const style = document.documentElement.style;
            style.outline = style.outline ? "" : "1px solid transparent";
          })
          .catch(() => {});
        await sleep(250);
      }
      await this.browser.execute(() => document.documentElement.style.removeProperty("outline")).catch(() => {});
    };
    const repainting = repaint();
    try {
      const png = await Promise.race([
        shot,
        sleep(10000).then(() => {
          throw new Error("no WebDriver screenshot within 10 s");
        }),
      ]);
      writeFileSync(page, Buffer.from(png, "base64"));
    } catch (error) {
      console.log(`# page screenshot ${name}: ${error.message}`);
    } finally {
      answered = true;
      await repainting;
    }
    const screen = path.join(artifactsDir, `${name}-screen.png`);
    try {
      await run("import", ["-window", "root", screen], { env: this.env });
    } catch {}
    return { page, screen };
  }

  async storeFiles() {
    if (!existsSync(this.dirs.store)) return null;
    const names = [];
    for (const entry of await readdir(this.dirs.store, { recursive: true, withFileTypes: true })) {
      if (entry.isFile()) names.push(path.relative(this.dirs.store, path.join(entry.parentPath ?? entry.path, entry.name)));
    }
    return names.sort();
  }

  // Waits until the application's window is gone (its process has ended or is ending).
  async waitForExit(timeout = 15000) {
    await waitFor(async () => !(await this.windowId()), { timeout, what: "the window to close" });
  }

  async stop() {
    if (this.browser) {
      try {
        await Promise.race([this.browser.deleteSession(), sleep(5000)]);
      } catch {}
      this.browser = null;
    }
    await stopGroup(this.driver);
    await stopGroup(this.xvfb);
  }
}
