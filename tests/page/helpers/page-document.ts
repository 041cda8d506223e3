// Loads the page's real markup (page/index.html) into the test document.
import indexHtml from "../../../page/index.html?raw";

/** Replaces the test document's body with the page's body; answers the document. */
export function loadPageDocument(): Document {
  const parsed = new DOMParser().parseFromString(indexHtml, "text/html");
  document.body.innerHTML = parsed.body.innerHTML;
  return document;
}
