package zq.eventdelivery;

// The project's own state correlator: it keeps the configuration text it was made with, consumes
// events that carry "Correlate=drop" and hands every other event back to the client for sending.
public final class StateCorrelator {
    private final byte[] handle;
    private final String configuration;
    private long handedBack;

    private StateCorrelator(byte[] handle, String configuration) {
        this.handle = handle;
        this.configuration = configuration;
    }

    // Provided by the client library: sends an event text through the handle.
    private static native boolean processNonCorrelatedEvent(byte[] handle, String text);

    public static Object createStateCorrelator(byte[] handle, String configuration) {
        return new StateCorrelator(handle, configuration == null ? "" : configuration);
    }

    public static boolean correlateCEvent(Object correlator, String text) {
        StateCorrelator self = (StateCorrelator) correlator;
        if (text.contains("Correlate=drop")) return true;
        boolean sent = processNonCorrelatedEvent(self.handle, text);
        if (sent) self.handedBack++;
        return sent;
    }

    public static String deleteStateCorrelator(Object correlator) {
        StateCorrelator self = (StateCorrelator) correlator;
        return "handed back " + self.handedBack + " events";
    }
}
