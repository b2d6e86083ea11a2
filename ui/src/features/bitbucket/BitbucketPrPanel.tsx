// Stands in for the Bitbucket pull-request panel until it lands, so the host can mount it.
export function BitbucketPrPanel(props: { remoteUrl: string }) {
  return <div data-testid="bitbucket-prs" data-remote={props.remoteUrl}>Bitbucket pull requests are not available yet.</div>;
}
