#include "shell/webview2_page.hpp"

#include "shell/page_calls.hpp"

namespace nurv::shell {

std::string webview2_invoke_script() {
  std::string_view origin = kWebView2PageRoot;
  origin.remove_suffix(1);  // the root's trailing slash
  // The document token tells this document's answers from those meant for one that was shown in
  // the window before (call ids start at 1 in every document).
  const std::string transport = R"JS((() => {
    if (window.top !== window || location.origin !== )JS" +
                                json_string(origin) + R"JS() return null;
    const webview = window.chrome?.webview;
    if (!webview) return null;
    const doc = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) =>
      n.toString(16).padStart(8, "0"),
    ).join("");
    const pending = new Map();
    let last = 0;
    webview.addEventListener("message", (event) => {
      const answer = event.data;
      if (answer?.doc !== doc) return;
      const settle = pending.get(answer.id);
      if (!settle) return;
      pending.delete(answer.id);
      settle(answer);
    });
    return (cmd, args) =>
      new Promise((settle) => {
        const id = ++last;
        pending.set(id, settle);
        webview.postMessage({ id, doc, cmd, args });
      });
  })())JS";
  return invoke_script(transport);
}

}  // namespace nurv::shell
