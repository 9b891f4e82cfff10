// The site's files kept for offline use: the build names this version after
// the files' contents, so that a new build's worker fills a new cache and
// drops the old one. Every request of the site is answered from the cache,
// the network taking the others.
const kVersion = "@VERSION@";
const kFiles = ["@FILES@"];
const kCache = `mekto-${kVersion}`;

self.addEventListener("install", (event) => {
  event.waitUntil((async () => {
    const cache = await caches.open(kCache);
    await cache.addAll(kFiles.map((file) => new Request(file, { cache: "reload" })));
    await self.skipWaiting();
  })());
});

self.addEventListener("activate", (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys())
      if (name.startsWith("mekto-") && name !== kCache) await caches.delete(name);
    await self.clients.claim();
  })());
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(kCache);
    return (await cache.match(request, { ignoreSearch: true })) || fetch(request);
  })());
});
