// Page side of the native bridge. Defines the global bridge object before the page's
// own scripts run; calls made before the channel is up are queued, not lost.
(function () {
    "use strict";
    var bridgeName = "__BRIDGE_NAME__";
    if (window[bridgeName] || !window.qt || !window.qt.webChannelTransport) {
        return;
    }
    var listeners = {};
    var pending = [];
    var native = null;
    // Names this document to the native side, which must not take an older document's
    // late handshake or calls for this one's; unguessable, as calls are trusted by it.
    var documentId = (function() {
        var words = new Uint32Array(4);
        window.crypto.getRandomValues(words);
        return Array.prototype.map.call(words, function(w) { return w.toString(16); }).join("-");
    })();

    function call(fn) {
        if (native) {
            fn(native);
        } else {
            pending.push(fn);
        }
    }

    var bridge = {
        // invokeMethod(name, arg1, arg2, ...) reaches the native side as (name, [args]).
        invokeMethod: function (method) {
            var args = Array.prototype.slice.call(arguments, 1);
            call(function(n) { n.invoke(documentId, String(method), args); });
        },
        addEventListener: function (name, listener) {
            if (typeof listener !== "function") {
                return;
            }
            (listeners[name] = listeners[name] || []).push(listener);
        },
        removeEventListener: function (name, listener) {
            var list = listeners[name];
            if (!list) {
                return;
            }
            var i = list.indexOf(listener);
            if (i >= 0) {
                list.splice(i, 1);
            }
        }
    };
    Object.defineProperty(window, bridgeName, { value: Object.freeze(bridge) });

    Object.defineProperty(window, "__cefBridgeDocument", {
        value: function () { return documentId; }
    });

    // Asked by the native side after a failed load, to learn the document's HTTP status.
    Object.defineProperty(window, "__cefProbeStatus", {
        value: function (probe) {
            fetch(location.href, { cache: "no-store", credentials: "include" })
                .then(function (r) { call(function (n) { n.reportStatus(probe, r.status); }); })
                .catch(function () { call(function (n) { n.reportStatus(probe, -1); }); });
        }
    });

    new QWebChannel(window.qt.webChannelTransport, function (channel) {
        var n = channel.objects["__CHANNEL_OBJECT__"];
        n.eventBroadcast.connect(function (name, args) {
            var list = (listeners[name] || []).slice();
            for (var i = 0; i < list.length; ++i) {
                try {
                    list[i].apply(window, args || []);
                } catch (e) {
                    console.error(e);
                }
            }
        });
        native = n;
        var queued = pending;
        pending = [];
        for (var i = 0; i < queued.length; ++i) {
            queued[i](n);
        }
        // From now on events reach the listeners; the native side holds them until then.
        n.pageConnected(documentId);
    });
})();
