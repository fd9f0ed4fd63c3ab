// Pages that test the rendered mode's bounds, shared by its tests and its benchmark.
#pragma once

#include <string>

// A feed that asks for its next batch of three pictures when a sentinel below it comes into
// view; each batch's list takes a second to come.
inline const std::string FeedPage = R"(<!DOCTYPE html><html><body><div id="feed"></div>
<div id="sentinel" style="height:10px"></div>
<script>
let next = 1, busy = false;
new IntersectionObserver(async (entries) => {
  if (busy || next > 4 || !entries.some((e) => e.isIntersecting)) return;
  busy = true;
  const list = await (await fetch('batch-' + next + '.json')).json();
  next++;
  for (const u of list) {
    const d = document.createElement('div'); d.style.height = '400px';
    const i = new Image(10, 10); i.src = u; d.append(i); feed.append(d);
  }
  busy = false;
}).observe(document.getElementById('sentinel'));
</script></body></html>)";

// The list of the feed's batch that Target asks for ("/batch-N.json"), as JSON; empty for any
// other target. The server holds each list back a second before it sends it.
inline std::string FeedBatch(const std::string& Target) {
    if (!Target.starts_with("/batch-") || Target.size() < 8) {
        return {};
    }
    const std::string N = Target.substr(7, 1);
    return "[\"feed-" + N + "-1.png\", \"feed-" + N + "-2.png\", \"feed-" + N + "-3.png\"]";
}
